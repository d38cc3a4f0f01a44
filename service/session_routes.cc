// Document sessions: adding, reordering, clearing and inspecting documents.
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

void register_session_routes(Service& service) {
  service.post("/clear", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    std::string token = json_text(body, "token");
    service.sessions().clear(token);
    send_json(res, {{"ok", true}});
  });
}

}  // namespace quillmark::service
