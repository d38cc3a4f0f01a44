// First-run setup and remembered settings.
#include <system_error>

#include "platform/paths.h"
#include "platform/text.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/config.h"

namespace quillmark::service {

namespace {

constexpr const char* INVALID_FOLDER = "Please select a valid directory.";

void complete_setup(Service& service, const httplib::Request& req, httplib::Response& res) {
  const std::string base_dir =
      platform::absolute_folder(trim(platform::text_member(read_json_body(req), "base_dir")));
  std::error_code ec;
  if (base_dir.empty() || !std::filesystem::is_directory(base_dir, ec)) throw HttpError(400, INVALID_FOLDER);
  std::vector<std::string> migrated = service.config().complete_setup(base_dir);
  auto paths = service.data_paths();
  json answer = json::object();
  answer["ok"] = true;
  answer["migrated"] = migrated;
  answer["default_publish_path"] = paths ? paths->REPORTS_DIR.string() : std::string();
  send_json(res, answer);
}

}  // namespace

void register_config_routes(Service& service) {
  service.post("/setup-complete", [&service](const httplib::Request& req, httplib::Response& res) {
    complete_setup(service, req, res);
  });

  service.get("/last-folder", [&service](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"last_folder", service.config().get_last_folder()}});
  });

  service.post("/save-default-publish-path", [&service](const httplib::Request& req, httplib::Response& res) {
    std::string publish_path =
        platform::absolute_folder(trim(json_text(read_json_body(req), "publish_path")));
    service.config()._save_conf({{"default_publish_path", publish_path}});
    send_json(res, {{"ok", true}});
  });

  service.post("/save-default-report-period",
               [&service](const httplib::Request& req, httplib::Response& res) {
                 std::string period = trim(json_text(read_json_body(req), "report_period"));
                 if (period.empty()) period = DEFAULT_REPORT_PERIOD;
                 service.config()._save_conf({{"default_report_period", period}});
                 send_json(res, {{"ok", true}});
               });
}

}  // namespace quillmark::service
