// Build identity and host preferences: what the About box, the footer and the update
// banner show, and the setting that keeps the host running after its last tab closes.
#include "builds/build_info.h"
#include "service/config.h"
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

json current_build_info() {
  Config config(Config::default_conf_file());
  return builds::_build_info(builds::keep_host_alive_in(config._load_conf()));
}

void answer_host_prefs(httplib::Response& res) {
  json info = current_build_info();
  json answer = {{"ok", true}};
  for (const char* key : {"keep_host_alive", "protocol_registered", "install_dir", "install_version",
                          "update_source", "can_update_install", "exe_hint", "version", "path"}) {
    answer[key] = info[key];
  }
  send_json(res, answer);
}

}  // namespace

void register_build_routes(Service& service) {
  service.get("/build-info", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, current_build_info());
  });

  service.get("/host-prefs", [](const httplib::Request&, httplib::Response& res) {
    answer_host_prefs(res);
  });

  service.post("/host-prefs", [](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    if (body.contains("keep_host_alive")) {
      Config config(Config::default_conf_file());
      config._save_conf({{"keep_host_alive", builds::truth_value(body["keep_host_alive"])}});
    }
    answer_host_prefs(res);
  });
}

}  // namespace quillmark::service
