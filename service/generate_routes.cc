// The generation request: /generate turns the session's documents into one report PDF,
// publishes it, keeps it as the session's temporary report and opens it.
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "assembly/periods.h"
#include "assembly/report.h"
#include "assembly/report_options.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "service/generate_request.h"
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

constexpr const char* ASSEMBLING = "Assembling report\u2026";

void diagnostic(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string member_text(const json& object, const std::string& key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

bool truthy(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && assembly::option_truthy(*it);
}

// A member that must be an object when given (null and absent read as {}).
json object_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return json::object();
  if (!it->is_object()) throw BadRequest(std::string(key) + " must be an object");
  return *it;
}

json list_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return json::array();
  if (!it->is_array()) throw BadRequest(std::string(key) + " must be a list");
  return *it;
}

bool is_agenda(const json& item) { return member_text(item, "type") == "agenda"; }

bool is_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// What the build needs, copied out of the request so that a build that goes on after a
// cancel owns everything it reads.
struct Generation {
  assembly::ReportRequest report;
  std::string publish_name;
  std::string publish_folder;  // "" when the request names no existing folder
};

// Steps 3 to 16: the documents, their order and lists, the names. Answers the request
// itself (and returns nothing) when it cannot go on.
std::optional<Generation> prepare(Service& service, const json& body, const std::string& token,
                                  const std::vector<DocumentRecord>& session, httplib::Response& res) {
  // Included documents, in session order.
  std::vector<const DocumentRecord*> kept;
  auto included = body.find("included_ids");
  if (included != body.end() && !included->is_null()) {
    if (!included->is_array()) throw BadRequest("included_ids must be a list");
    std::unordered_set<std::string> ids;
    for (const json& id : *included) {
      if (id.is_string()) ids.insert(id.get<std::string>());
    }
    for (const DocumentRecord& record : session) {
      if (ids.count(record.id)) kept.push_back(&record);
    }
  } else {
    for (const DocumentRecord& record : session) kept.push_back(&record);
  }
  if (kept.empty()) {
    send_error(res, 400, "No included files for this month");
    return std::nullopt;
  }
  std::unordered_map<std::string, const DocumentRecord*> kept_by_id;
  for (const DocumentRecord* record : kept) kept_by_id.emplace(record->id, record);

  // Ordered documents: the item order's documents, else the kept ones in session order.
  const json item_order = list_member(body, "item_order");
  std::vector<const DocumentRecord*> ordered;
  if (!item_order.empty()) {
    for (const json& item : item_order) {
      if (is_agenda(item)) continue;
      auto it = kept_by_id.find(member_text(item, "id"));
      if (it != kept_by_id.end()) ordered.push_back(it->second);
    }
  } else {
    ordered = kept;
  }

  const json page_selections = object_member(body, "page_selections");
  const json section_headings = object_member(body, "section_headings");
  const json logo_on_pages = object_member(body, "logo_on_pages");
  service.progress()._set_progress(token, 0, 0, ASSEMBLING, false, std::nullopt, "convert");

  Generation g;
  assembly::ReportRequest& r = g.report;
  const json title_config = body.value("title_config", json(nullptr));
  const bool logo_exists = !trim(member_text(title_config, "logo_path")).empty();
  const bool logo_on_docs = title_config.is_object() && title_config.value("logo_on_docs", json(false)) == json(true);
  for (const DocumentRecord* record : ordered) {
    r.documents.push_back({record->bytes, record->title, member_text(page_selections, record->id),
                           member_text(section_headings, record->id),
                           record->path.empty() ? record->name : record->path,
                           _logo_flag(logo_exists, logo_on_docs, logo_on_pages.value(record->id, json(nullptr)))});
  }

  // The pipeline's item list: ids dropped, the n-th document item is the n-th document.
  if (!item_order.empty()) {
    r.item_order = json::array();
    for (const json& item : item_order) {
      if (!is_agenda(item) && !kept_by_id.count(member_text(item, "id"))) continue;
      std::string type = member_text(item, "type");
      r.item_order.push_back({{"type", type.empty() ? "document" : type},
                              {"name", member_text(item, "name")},
                              {"description", member_text(item, "description")}});
    }
  }

  r.index_title = trim(json_text(body, "index_title"));
  if (r.index_title.empty()) r.index_title = "Board Report";
  std::string watermark = trim(json_text(body, "watermark"));
  if (!watermark.empty()) r.watermark = watermark;
  r.options = body.value("options", json::object());
  const bool analysis_only = truthy(body, "analysis_only");
  r.no_index = analysis_only || truthy(body, "no_index");
  r.title_config = title_config;
  r.default_report_period = service.config()._default_report_period();
  r.today = service.env().today();
  // The analysis pass joins here; until then no document has an analysis.
  r.summaries = json::array();

  // File names.
  const std::string period = r.options.is_object() ? member_text(r.options, "report_period") : "";
  std::string label = _clean_filename_label(json_text(body, "filename_label"));
  if (label.empty()) label = assembly::_default_month_label(service.config()._resolve_report_period(period), r.today);
  std::string set_name = trim(json_text(body, "set_name"));
  if (set_name.empty()) set_name = "Un-named Set";
  const std::string safe_set = _safe_set_name(set_name);
  g.publish_name = _publish_name(safe_set, label, analysis_only);
  if (analysis_only) {
    if (r.summaries.empty()) {
      send_error(res, 400,
                 "No analyses are defined. Add an Analysis Instruction to at least one document before "
                 "using Analysis Only.");
      return std::nullopt;
    }
    r.documents.clear();
    r.item_order = nullptr;
  }
  const std::string publish_path = trim(json_text(body, "publish_path"));
  if (is_directory(publish_path)) g.publish_folder = publish_path;
  r.report_filename = g.publish_folder.empty() ? g.publish_name : (fs::path(publish_path) / g.publish_name).string();
  return g;
}

// The build, on the cancellable runner: (the PDF, false), or (nothing, true) after a cancel.
std::pair<std::optional<std::string>, bool> run_build(Service& service, const std::string& token,
                                                      assembly::ReportRequest request) {
  return _run_cancelable(
      service.progress(), token,
      [request = std::move(request)] { return assembly::build_board_report(request); },
      CancelableProgress{0, 0, ASSEMBLING, "convert"});
}

// Steps 21 to 23: publish, keep the temporary report, open it. Nothing here fails the request.
std::string deliver(Service& service, const std::string& token, const Generation& g, const std::string& pdf) {
  std::string published_to;
  if (!g.publish_folder.empty()) {
    const fs::path destination = fs::path(g.publish_folder) / g.publish_name;
    try {
      platform::write_file_atomic(destination, pdf);
      published_to = destination.string();
      diagnostic("[publish] " + published_to);
    } catch (const std::exception& e) {
      diagnostic(std::string("[warn] publish failed: ") + e.what());
    }
  }

  ReportTemps& temps = service.report_temps();
  temps._cleanup_report_temp(token);
  fs::path temp_report;
  try {
    temp_report = platform::make_temp_file(platform::temp_dir(), "quillmark_report_", ".pdf");
    platform::write_file_atomic(temp_report, pdf);
    temps.record(token, temp_report);
  } catch (const std::exception& e) {
    std::error_code ec;
    if (!temp_report.empty()) fs::remove(temp_report, ec);
    diagnostic(std::string("[warn] temporary report: ") + e.what());
    return published_to;
  }

  std::string error;
  if (!service.env().desktop().open_path(temp_report.string(), &error)) diagnostic("[warn] pdf open: " + error);
  return published_to;
}

// A build holds every source's objects and the report; once the request is answered that
// memory goes back to the system rather than staying with an idle host.
struct ReleaseMemoryAfterwards {
  ~ReleaseMemoryAfterwards() { platform::release_free_memory(); }
};

void generate(Service& service, const httplib::Request& req, httplib::Response& res) {
  const ReleaseMemoryAfterwards release;
  const json body = read_json_body(req);
  const std::string token = json_text(body, "token");
  std::optional<std::vector<DocumentRecord>> session = service.sessions().snapshot(token);
  if (!session || session->empty()) {
    send_error(res, 400, "No files in session");
    return;
  }
  ReportTemps::Generation running(service.report_temps(), token);
  if (!running.held()) {
    send_error(res, 400, "A report is already being generated for this session.");
    return;
  }
  service.progress().set_cancel(token, false);

  std::optional<Generation> g = prepare(service, body, token, *session, res);
  if (!g) return;

  std::pair<std::optional<std::string>, bool> built;
  try {
    built = run_build(service, token, g->report);
  } catch (const std::exception& e) {
    const std::string traceback = std::string("Traceback:\n  /generate\n  build_board_report\nError: ") + e.what();
    service.progress()._set_progress(token, 0, 0, "", true, std::string(e.what()));
    diagnostic(std::string("[error] generate: ") + e.what());
    diagnostic(traceback);
    send_json(res, {{"error", e.what()}, {"traceback", traceback}}, 500);
    return;
  }
  if (built.second) {
    service.progress()._set_progress(token, 0, 0, "", true, std::string("Cancelled"));
    send_json(res, {{"error", "Generation cancelled."}, {"cancelled", true}}, 499);
    return;
  }
  service.progress()._set_progress(token, 0, 0, "", true);
  service.progress().remove_cancel(token);

  // The archive joins here.
  const std::string published_to = deliver(service, token, *g, *built.first);
  send_json(res, {{"ok", true}, {"published_to", published_to}});
}

}  // namespace

void register_generate_routes(Service& service) {
  service.post("/generate", [&service](const httplib::Request& req, httplib::Response& res) {
    generate(service, req, res);
  });
}

}  // namespace quillmark::service
