// The pages: the main page (or the setup page before a base folder is chosen), the user
// manual and the brand assets.
#include <system_error>

#include "builds/build_info.h"
#include "conversion/doc_types.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "service/requests/page_tables.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/config.h"

namespace quillmark::service {

namespace fs = std::filesystem;

namespace {

constexpr const char* HTML = "text/html; charset=utf-8";

// The table is built on the first call and only read afterwards, so requests on several threads
// can share it. Only the last extension counts: "app.min.js" is looked up as ".js". An extension
// not listed, or none, gives application/octet-stream.
std::string mime_type(const fs::path& path) {
  static const std::map<std::string, std::string> types = {{".css", "text/css; charset=utf-8"},
                                                           {".js", "text/javascript; charset=utf-8"},
                                                           {".mjs", "text/javascript; charset=utf-8"},
                                                           {".html", HTML},
                                                           {".svg", "image/svg+xml"},
                                                           {".png", "image/png"},
                                                           {".jpg", "image/jpeg"},
                                                           {".jpeg", "image/jpeg"},
                                                           {".gif", "image/gif"},
                                                           {".ico", "image/x-icon"},
                                                           {".json", "application/json"},
                                                           {".woff2", "font/woff2"},
                                                           {".txt", "text/plain; charset=utf-8"}};
  auto it = types.find(path.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

void serve_brand_file(Service& service, const httplib::Request& req, httplib::Response& res) {
  // The first group of the route's pattern is the path below /brand/: a request for
  // /brand/icons/a.svg reads "brand/icons/a.svg" from the bundle and takes its type from ".svg".
  const std::string relative = req.matches[1];
  if (auto data = service.bundle().read("brand/" + relative)) {
    res.set_content(*data, mime_type(relative));
    return;
  }
  res.status = 404;
  res.set_content("Not Found", "text/plain; charset=utf-8");
}

}  // namespace

void register_page_routes(Service& service) {
  service.get("/", [&service](const httplib::Request&, httplib::Response& res) {
    // The configuration is asked on each request, not at registration, so the main page replaces
    // the setup page as soon as a base folder is set, with no restart.
    const Config& config = service.config();
    if (!config.has_base_folder()) {
      res.set_content(service.render_template("setup.html", {{"version", builds::VERSION}}), HTML);
      return;
    }
    // These names are the placeholders index.html is rendered with, so renaming one means changing
    // the template too. The tables are passed as JSON text, since dump() turns them into a string.
    res.set_content(
        service.render_template("index.html", {{"version", builds::VERSION},
                                               {"default_publish_path", config._default_publish_path()},
                                               {"default_report_period", config._default_report_period()},
                                               {"app_updated", builds::LAST_UPDATED()},
                                               {"build_path", builds::APP_DIR().string()},
                                               {"build_channel", builds::_build_channel()},
                                               {"service_tables", page_tables().dump()},
                                               {"upload_accept", conversion::accepted_upload_types()}}),
        HTML);
  });

  // The manual is read from the bundle on each request. If it is missing, the reader gets a
  // readable message with a 404 instead of an empty page.
  service.get("/docs", [&service](const httplib::Request&, httplib::Response& res) {
    if (auto text = service.bundle().read("docs.html")) {
      res.set_content(*text, HTML);
      return;
    }
    res.status = 404;
    res.set_content("Documentation not found. Please reinstall Quillmark.", HTML);
  });

  // The group must stay the first in the pattern, because serve_brand_file reads matches[1]. It
  // needs at least one character, so "/brand/" alone does not match.
  service.get(R"(/brand/(.+))", [&service](const httplib::Request& req, httplib::Response& res) {
    serve_brand_file(service, req, res);
  });
}

}  // namespace quillmark::service
