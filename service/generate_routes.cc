// The generation request: /generate turns the session's documents into one report PDF,
// publishes it, keeps it as the session's temporary report and opens it.
#include <unordered_map>
#include <unordered_set>

#include "assembly/periods.h"
#include "assembly/report.h"
#include "library/archive.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/stack_thread.h"
#include "platform/text.h"
#include "service/analysis_step.h"
#include "service/generate_request.h"
#include "service/leftovers.h"
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

constexpr const char* ASSEMBLING = "Assembling report\u2026";

using platform::text_member;

// A member that must be an object when given (null and absent read as {}).
json object_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return json::object();
  if (!it->is_object()) throw HttpError(400, std::string(key) + " must be an object");
  return *it;
}

json list_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return json::array();
  if (!it->is_array()) throw HttpError(400, std::string(key) + " must be a list");
  return *it;
}

bool is_agenda(const json& item) { return text_member(item, "type") == "agenda"; }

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
  bool has_summary_defs = false;  // some analysis candidate carries an instruction
};

// The session's documents that the request includes, in session order, and by id.
struct IncludedDocuments {
  std::vector<const DocumentRecord*> in_session_order;
  std::unordered_map<std::string, const DocumentRecord*> by_id;
};

IncludedDocuments included_documents(const json& body, const std::vector<DocumentRecord>& session) {
  IncludedDocuments kept;
  auto included = body.find("included_ids");
  if (included != body.end() && !included->is_null()) {
    if (!included->is_array()) throw HttpError(400, "included_ids must be a list");
    std::unordered_set<std::string> ids;
    for (const json& id : *included) {
      if (id.is_string()) ids.insert(id.get<std::string>());
    }
    for (const DocumentRecord& record : session) {
      if (ids.count(record.id)) kept.in_session_order.push_back(&record);
    }
  } else {
    for (const DocumentRecord& record : session) kept.in_session_order.push_back(&record);
  }
  if (kept.in_session_order.empty()) throw HttpError(400, "No included files for this month");
  for (const DocumentRecord* record : kept.in_session_order) kept.by_id.emplace(record->id, record);
  return kept;
}

// The item order's documents, else the included ones in session order.
std::vector<const DocumentRecord*> ordered_documents(const json& item_order, const IncludedDocuments& kept) {
  if (item_order.empty()) return kept.in_session_order;
  std::vector<const DocumentRecord*> ordered;
  for (const json& item : item_order) {
    if (is_agenda(item)) continue;
    auto it = kept.by_id.find(text_member(item, "id"));
    if (it != kept.by_id.end()) ordered.push_back(it->second);
  }
  return ordered;
}

// The request's choices per document, each an object keyed by document id.
struct DocumentChoices {
  json page_selections;
  json section_headings;
  json logo_on_pages;
};

DocumentChoices document_choices(const json& body) {
  return {object_member(body, "page_selections"), object_member(body, "section_headings"),
          object_member(body, "logo_on_pages")};
}

// The pipeline's per-document lists, in report order.
void add_documents(assembly::ReportRequest& r, const std::vector<const DocumentRecord*>& ordered,
                   const DocumentChoices& choices, const json& title_config) {
  const bool logo_exists = !trim(text_member(title_config, "logo_path")).empty();
  const bool logo_on_docs = title_config.is_object() && title_config.value("logo_on_docs", json(false)) == json(true);
  for (const DocumentRecord* record : ordered) {
    r.documents.push_back({record->bytes, record->title, text_member(choices.page_selections, record->id),
                           text_member(choices.section_headings, record->id),
                           record->path.empty() ? record->name : record->path,
                           _logo_flag(logo_exists, logo_on_docs, choices.logo_on_pages.value(record->id, json(nullptr)))});
  }
}

// The pipeline's item list: ids dropped, the n-th document item is the n-th document. Null
// when the request gives no order (documents only).
json pipeline_item_order(const json& item_order, const IncludedDocuments& kept) {
  if (item_order.empty()) return nullptr;
  json items = json::array();
  for (const json& item : item_order) {
    if (!is_agenda(item) && !kept.by_id.count(text_member(item, "id"))) continue;
    std::string type = text_member(item, "type");
    items.push_back({{"type", type.empty() ? "document" : type},
                     {"name", text_member(item, "name")},
                     {"description", text_member(item, "description")}});
  }
  return items;
}

// The report-wide settings: titles, watermark, options, index and analysis choices.
void set_report_settings(assembly::ReportRequest& r, const Service& service, const json& body,
                         const json& title_config, bool analysis_only) {
  r.index_title = trim(json_text(body, "index_title"));
  if (r.index_title.empty()) r.index_title = "Board Report";
  std::string watermark = trim(json_text(body, "watermark"));
  if (!watermark.empty()) r.watermark = watermark;
  r.options = body.value("options", json::object());
  r.no_index = analysis_only || platform::truthy_member(body, "no_index");
  r.title_config = title_config;
  r.default_report_period = service.config()._default_report_period();
  r.today = service.env().today();
  r.env = &service.env();
}

std::string publish_name(const Service& service, const json& body, const assembly::ReportRequest& r,
                         bool analysis_only) {
  const std::string period = text_member(r.options, "report_period");
  std::string label = _clean_filename_label(json_text(body, "filename_label"));
  if (label.empty()) label = assembly::_default_month_label(service.config()._resolve_report_period(period), r.today);
  std::string set_name = trim(json_text(body, "set_name"));
  if (set_name.empty()) set_name = "Un-named Set";
  return _publish_name(_safe_set_name(set_name), label, analysis_only);
}

// An analysis-only report has its analysis pages and nothing else.
void keep_analyses_only(assembly::ReportRequest& r) {
  if (r.summaries.empty()) {
    throw HttpError(400,
                    "No analyses are defined. Add an Analysis Instruction to at least one document before "
                    "using Analysis Only.");
  }
  r.documents.clear();
  r.item_order = nullptr;
}

// Where the report is published (only into a folder that exists), and the name its index
// footer shows.
void set_destination(Generation& g, const json& body) {
  const std::string publish_path = trim(json_text(body, "publish_path"));
  if (is_directory(publish_path)) g.publish_folder = publish_path;
  g.report.report_filename =
      g.publish_folder.empty() ? g.publish_name : (fs::path(publish_path) / g.publish_name).string();
}

// Everything the build and the delivery need, checked before anything is built. Throws
// HttpError for a request that cannot go on.
Generation prepare(Service& service, const json& body, const std::string& token,
                   const std::vector<DocumentRecord>& session) {
  const IncludedDocuments kept = included_documents(body, session);
  const json item_order = list_member(body, "item_order");
  const DocumentChoices choices = document_choices(body);
  service.progress()._set_progress(token, {.name = ASSEMBLING});

  Generation g;
  const json title_config = body.value("title_config", json(nullptr));
  const std::vector<const DocumentRecord*> ordered = ordered_documents(item_order, kept);
  add_documents(g.report, ordered, choices, title_config);
  g.report.item_order = pipeline_item_order(item_order, kept);
  const bool analysis_only = platform::truthy_member(body, "analysis_only");
  set_report_settings(g.report, service, body, title_config, analysis_only);
  const bool no_summary = !analysis_only && platform::truthy_member(body, "no_summary");
  const AnalysisStep analysis = _run_analysis_step(service, token, body, ordered, session, no_summary);
  g.report.summaries = analysis.summaries;
  g.has_summary_defs = analysis.has_summary_defs;
  g.publish_name = publish_name(service, body, g.report, analysis_only);
  if (analysis_only) keep_analyses_only(g.report);
  set_destination(g, body);
  return g;
}

// The build, on the cancellable runner: the PDF, or `cancelled` after a cancel.
CancelableOutcome<std::string> run_build(Service& service, const std::string& token,
                                         assembly::ReportRequest request) {
  return _run_cancelable(
      service.progress(), token,
      [request = std::move(request)] {
        std::string pdf;
        platform::run_with_stack([&] { pdf = assembly::build_board_report(request); });
        return pdf;
      },
      CancelableProgress{0, 0, ASSEMBLING, "convert"});
}

// The built PDF; a failed or cancelled build finishes the progress record and fails the
// request.
std::string build_report(Service& service, const std::string& token, assembly::ReportRequest request) {
  ProgressBoard& progress = service.progress();
  CancelableOutcome<std::string> built;
  try {
    built = run_build(service, token, std::move(request));
  } catch (const std::exception& e) {
    const std::string traceback = std::string("Traceback:\n  /generate\n  build_board_report\nError: ") + e.what();
    progress._set_progress(token, {.done = true, .error = e.what()});
    platform::diagnostic("error", std::string("generate: ") + e.what() + "\n" + traceback);
    throw HttpError(500, e.what(), {{"traceback", traceback}});
  }
  if (built.cancelled) {
    progress._set_progress(token, {.done = true, .error = "Cancelled"});
    throw HttpError(499, "Generation cancelled.", {{"cancelled", true}});
  }
  progress._set_progress(token, {.done = true});
  progress.remove_cancel(token);
  return std::move(*built.result);
}

// Keeps the report in the archive under its set name and label; a failure is only
// written down.
void archive(const Service& service, const json& body, const std::vector<DocumentRecord>& session,
             const std::string& pdf) {
  bool has_definitions = false;
  for (const DocumentRecord& record : session) has_definitions = has_definitions || record.summary_definition;
  const json summaries = body.value("file_summaries", json::object());
  for (const auto& [id, summary] : summaries.items()) {
    has_definitions = has_definitions || !trim(text_member(summary, "definition")).empty();
  }
  const bool analysis_only = platform::truthy_member(body, "analysis_only");
  const std::string label = _archive_label(analysis_only, platform::truthy_member(body, "no_index"),
                                           platform::truthy_member(body, "no_summary"), has_definitions);
  std::string set_name = trim(text_member(body, "set_name"));
  if (set_name.empty()) set_name = "Un-named Set";
  try {
    auto paths = service.data_paths();
    if (!paths) throw std::runtime_error("no data folder is set up");
    library::archive_report({paths->ARCHIVE_DIR, paths->ARCHIVE_INDEX}, pdf, set_name, label,
                            library::archive_time_now());
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("archive_report: ") + e.what());
  }
}

// Publishes into the chosen folder; returns where, or "" when it was not published.
std::string publish(const Generation& g, const std::string& pdf) {
  if (g.publish_folder.empty()) return "";
  const fs::path destination = fs::path(g.publish_folder) / g.publish_name;
  try {
    platform::write_file_atomic(destination, pdf);
    platform::diagnostic("publish", destination.string());
    return destination.string();
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("publish failed: ") + e.what());
    return "";
  }
}

// Keeps the PDF as the session's temporary report (the one /view-generated opens) and opens
// it; a failure here is only written down.
void keep_and_open(Service& service, const std::string& token, const std::string& pdf) {
  ReportTemps& temps = service.report_temps();
  temps._cleanup_report_temp(token);
  fs::path temp_report;
  try {
    temp_report = platform::make_temp_file(platform::temp_dir(), REPORT_TEMP_PREFIX, ".pdf");
    platform::write_file_atomic(temp_report, pdf);
    temps.record(token, temp_report);
  } catch (const std::exception& e) {
    std::error_code ec;
    if (!temp_report.empty()) fs::remove(temp_report, ec);
    platform::diagnostic("warn", std::string("temporary report: ") + e.what());
    return;
  }
  try {
    service.env().desktop().open_path(temp_report.string());
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("pdf open: ") + e.what());
  }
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
  if (!session || session->empty()) throw HttpError(400, "No files in session");
  ReportTemps::Generation running(service.report_temps(), token);
  if (!running.held()) throw HttpError(400, "A report is already being generated for this session.");
  service.progress().set_cancel(token, false);

  const Generation g = prepare(service, body, token, *session);
  const std::string pdf = build_report(service, token, g.report);
  archive(service, body, *session, pdf);
  const std::string published_to = publish(g, pdf);
  keep_and_open(service, token, pdf);
  send_json(res, {{"ok", true}, {"published_to", published_to}});
}

}  // namespace

void register_generate_routes(Service& service) {
  service.post("/generate", [&service](const httplib::Request& req, httplib::Response& res) {
    generate(service, req, res);
  });
}

}  // namespace quillmark::service
