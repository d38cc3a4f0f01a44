// Build identity and host preferences: what the About box, the footer and the update
// banner show, and the setting that keeps the host running after its last tab closes.
#include "builds/build_info.h"
#include "platform/text.h"
#include "service/config.h"
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

json current_build_info(const Service& service) {
  return builds::_build_info(keep_host_alive_in(service.config()._load_conf()));
}

void answer_host_prefs(const Service& service, httplib::Response& res) {
  json info = current_build_info(service);
  json answer = {{"ok", true}};
  for (const char* key : {"keep_host_alive", "protocol_registered", "install_dir", "install_version",
                          "update_source", "can_update_install", "exe_hint", "version", "path"}) {
    answer[key] = info[key];
  }
  send_json(res, answer);
}

}  // namespace

void register_build_routes(Service& service) {
  service.get("/build-info", [&service](const httplib::Request&, httplib::Response& res) {
    send_json(res, current_build_info(service));
  });

  service.get("/host-prefs", [&service](const httplib::Request&, httplib::Response& res) {
    answer_host_prefs(service, res);
  });

  service.post("/host-prefs", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    if (body.contains("keep_host_alive")) {
      service.config()._save_conf({{"keep_host_alive", platform::truthy(body["keep_host_alive"])}});
    }
    answer_host_prefs(service, res);
  });
}

}  // namespace quillmark::service
