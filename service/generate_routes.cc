// The generation request: /generate turns the session's documents into one report PDF,
// publishes it, keeps it as the session's temporary report and opens it.
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "assembly/periods.h"
#include "assembly/report.h"
#include "library/archive.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/test_hold.h"
#include "platform/text.h"
#include "service/analysis_step.h"
#include "service/change_marks.h"
#include "service/disk_refresh.h"
#include "service/generate_request.h"
#include "service/leftovers.h"
#include "service/report_file.h"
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
  std::string requested_folder;   // the request's publish folder, absolute; "" for none
  std::string publish_folder;     // "" when the request names no existing folder
  bool has_summary_defs = false;  // some analysis candidate carries an instruction
  json fingerprints;              // of the report's documents, kept with its archived copy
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

// The report's documents, then those only analysed, brought up to date with their files
// on disk before anything is built from them.
void refresh_from_disk(Service& service, const std::string& token, const json& body,
                       std::vector<DocumentRecord>& session) {
  std::vector<std::string> ids;
  for (const DocumentRecord* record :
       ordered_documents(list_member(body, "item_order"), included_documents(body, session))) {
    ids.push_back(record->id);
  }
  for (const json& id : list_member(body, "summary_only_ids")) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  const int refreshed =
      refresh_session_documents(service, token, session, ids, object_member(body, "sheet_selections"));
  if (refreshed > 0)
    platform::diagnostic("generate", "refreshed " + std::to_string(refreshed) + " document(s) from disk");
}

// The request's choices per document, each an object keyed by document id.
struct DocumentChoices {
  json page_selections;
  json section_headings;
  json logo_on_pages;
};

// An object of texts keyed by document id; an entry that is not text is refused, since
// read as nothing it would silently select every page or drop a heading.
json text_entries(const json& body, const char* key) {
  json entries = object_member(body, key);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!it.value().is_string() && !it.value().is_null()) {
      throw HttpError(400, "'" + std::string(key) + "' entry '" + it.key() + "' must be text.");
    }
  }
  return entries;
}

DocumentChoices document_choices(const json& body) {
  return {text_entries(body, "page_selections"), text_entries(body, "section_headings"),
          object_member(body, "logo_on_pages")};
}

// The pipeline's per-document lists, in report order.
void add_documents(assembly::ReportRequest& r, const std::vector<const DocumentRecord*>& ordered,
                   const DocumentChoices& choices, const json& title_config) {
  const bool logo_exists = !trim(text_member(title_config, "logo_path")).empty();
  const bool logo_on_docs =
      title_config.is_object() && title_config.value("logo_on_docs", json(false)) == json(true);
  for (const DocumentRecord* record : ordered) {
    r.documents.push_back(
        {record->bytes, record->title, text_member(choices.page_selections, record->id),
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

// The publish name, by the rule the page's "Published as" preview shows too.
std::string publish_name(const Service& service, const std::string& set_name,
                         const std::string& filename_label, const std::string& report_period,
                         bool analysis_only, std::chrono::year_month_day today) {
  std::string label = _clean_filename_label(filename_label);
  if (label.empty())
    label = assembly::_default_month_label(service.config()._resolve_report_period(report_period), today);
  return _publish_name(_safe_set_name(_set_name_or_default(set_name)), label, analysis_only);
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
// footer shows. A folder that is named but missing is told to the user afterwards.
void set_destination(Generation& g, const json& body) {
  g.requested_folder = platform::absolute_folder(trim(json_text(body, "publish_path")));
  if (is_directory(g.requested_folder)) g.publish_folder = g.requested_folder;
  g.report.report_filename =
      g.publish_folder.empty() ? g.publish_name : (fs::path(g.publish_folder) / g.publish_name).string();
}

// Without index, analysis or document there would be a PDF of no pages.
void check_has_pages(const assembly::ReportRequest& r) {
  if (r.no_index && r.documents.empty() && r.summaries.empty()) {
    throw HttpError(400, "No pages selected for the report.");
  }
}

// Whether the request's options ask for the marks of what changed (on unless turned off).
bool marks_changes(const json& options) {
  return !options.is_object() || !options.contains("mark_changes") || options["mark_changes"].is_null() ||
         platform::truthy_member(options, "mark_changes");
}

// The documents changed or new since the set's last pack are marked, and their
// fingerprints kept for the archive.
void mark_changes(Generation& g, const Service& service, const json& body,
                  const std::vector<const DocumentRecord*>& ordered) {
  const ChangesSinceLastPack found = changes_since_last_pack(service, json_text(body, "set_name"), ordered);
  g.fingerprints = found.fingerprints;
  if (!found.changes || !marks_changes(g.report.options)) return;
  for (size_t i = 0; i < ordered.size() && i < g.report.documents.size(); ++i) {
    g.report.documents[i].change_mark = library::change_mark(found.changes->changes.at(i));
    if (!g.report.documents[i].change_mark.empty()) g.report.changed_since = found.changes->since;
  }
}

// Everything the build and the delivery need, every member read and checked before the
// progress record opens. Throws HttpError for a request that cannot go on.
Generation prepare(Service& service, const json& body, const std::string& token,
                   const std::vector<DocumentRecord>& session) {
  const IncludedDocuments kept = included_documents(body, session);
  const json item_order = list_member(body, "item_order");
  const DocumentChoices choices = document_choices(body);

  Generation g;
  const json title_config = body.value("title_config", json(nullptr));
  const std::vector<const DocumentRecord*> ordered = ordered_documents(item_order, kept);
  add_documents(g.report, ordered, choices, title_config);
  g.report.item_order = pipeline_item_order(item_order, kept);
  const bool analysis_only = platform::truthy_member(body, "analysis_only");
  set_report_settings(g.report, service, body, title_config, analysis_only);
  mark_changes(g, service, body, ordered);
  const bool no_summary = !analysis_only && platform::truthy_member(body, "no_summary");
  // Every member is read before the analyses, which cost the user money and time, begin.
  g.publish_name =
      publish_name(service, json_text(body, "set_name"), json_text(body, "filename_label"),
                   text_member(g.report.options, "report_period"), analysis_only, g.report.today);
  set_destination(g, body);
  const AnalysisStep analysis = _run_analysis_step(service, token, body, ordered, session, no_summary);
  g.report.summaries = analysis.summaries;
  g.has_summary_defs = analysis.has_summary_defs;
  if (analysis_only) keep_analyses_only(g.report);
  check_has_pages(g.report);
  service.progress()._set_progress(token, {.name = ASSEMBLING});
  return g;
}

// Where the report is published; "" for nowhere.
fs::path publish_target(const Generation& g) {
  return g.publish_folder.empty() ? fs::path() : fs::path(g.publish_folder) / g.publish_name;
}

// The build, on the cancellable runner: the report's file, or `cancelled` after a cancel
// (the file written is then removed).
CancelableOutcome<ReportFile> run_build(Service& service, const std::string& token,
                                        assembly::ReportRequest request, const fs::path& publish_to) {
  return _run_cancelable(
      service.progress(), token,
      [request = std::move(request), publish_to, temp_folder = platform::temp_dir()] {
        platform::test_hold_point("generate.build");
        return ReportFile::build(request, publish_to, temp_folder);
      },
      CancelableProgress{0, 0, ASSEMBLING, "convert"});
}

// The built report; a failed or cancelled build finishes the progress record and fails the
// request.
ReportFile build_report(Service& service, const std::string& token, const Generation& g) {
  ProgressBoard& progress = service.progress();
  CancelableOutcome<ReportFile> built;
  assembly::ReportRequest request = g.report;
  const auto trace = std::make_shared<assembly::BuildTrace>();
  request.trace = trace;
  try {
    built = run_build(service, token, std::move(request), publish_target(g));
  } catch (const std::exception& e) {
    const std::string traceback =
        "/generate\nbuild_board_report\n" + trace->details() + "\nerror: " + e.what();
    progress._set_progress(token, {.done = true, .error = e.what()});
    platform::diagnostic("error", std::string("generate failed: ") + e.what() + "\n" + traceback);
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
void archive(const Service& service, const json& body, const Generation& g, const ReportFile& report) {
  const bool analysis_only = platform::truthy_member(body, "analysis_only");
  const std::string label = _archive_label(analysis_only, platform::truthy_member(body, "no_index"),
                                           platform::truthy_member(body, "no_summary"), g.has_summary_defs);
  const std::string set_name = _set_name_or_default(text_member(body, "set_name"));
  try {
    auto paths = service.data_paths();
    if (!paths) throw std::runtime_error("no data folder is set up");
    const library::ArchiveFolder folder{paths->ARCHIVE_DIR, paths->ARCHIVE_INDEX};
    if (std::optional<fs::path> file = report.file()) {
      library::archive_report_file(folder, *file, report.pages(), set_name, label,
                                   library::archive_time_now(), g.fingerprints);
    } else {
      library::archive_report(folder, report.bytes(), set_name, label, library::archive_time_now(),
                              g.fingerprints);
    }
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("archive_report: ") + e.what());
  }
}

// Why a file could not be written, in the words of its user.
std::string write_failure_reason(const std::exception& e) {
  const auto* failure = dynamic_cast<const std::system_error*>(&e);
  if (!failure) return e.what();
  switch (failure->code().value()) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case ENOENT:
    case ENOTDIR: return "the folder no longer exists";
    case EACCES:
    case EPERM:
    case EROFS: return "Quillmark may not write there";
    case ENAMETOOLONG: return "the file name is too long";
    default: return failure->code().message();
  }
}

// What the user is told about the publication: where it went, or why not.
struct Publication {
  std::string published_to;  // "" when not published
  std::string error;         // "" when nothing went wrong
  bool replaced = false;     // an earlier file of that name was replaced
};

// Publishes into the chosen folder, replacing a report of the same name whole or not at all.
Publication publish(const Generation& g, ReportFile& report) {
  if (g.publish_folder.empty()) {
    if (g.requested_folder.empty()) return {};
    return {"", "The report was not published: the folder " + g.requested_folder + " does not exist."};
  }
  const fs::path destination = publish_target(g);
  try {
    std::error_code ec;
    const bool replaced = fs::exists(destination, ec);
    report.write_to(destination);
    platform::diagnostic("publish", destination.string());
    return {destination.string(), "", replaced};
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("publish failed: ") + e.what());
    return {"", "The report could not be published to " + g.publish_folder + ": " + write_failure_reason(e) +
                    "."};
  }
}

// Where the session's temporary report was kept, or why it could not be.
struct KeptReport {
  std::string path;
  std::string error;
};

// Keeps the PDF as the session's temporary report (the one /view-generated opens) and opens
// it. A failed opening is only written down, as the page offers Open report again.
KeptReport keep_and_open(Service& service, const std::string& token, ReportFile& report) {
  ReportTemps& temps = service.report_temps();
  temps._cleanup_report_temp(token);
  fs::path temp_report;
  const fs::path temp_folder = platform::temp_dir();
  try {
    temp_report = report.temp_report_name(temp_folder);
    report.write_to(temp_report);
    temps.record(token, temp_report);
  } catch (const std::exception& e) {
    std::error_code ec;
    if (!temp_report.empty()) fs::remove(temp_report, ec);
    platform::diagnostic("warn", std::string("temporary report: ") + e.what());
    return {"", "The report could not be kept in the temporary folder " + temp_folder.string() + ": " +
                    write_failure_reason(e) + ", so it was not opened."};
  }
  try {
    service.env().desktop().open_path(temp_report.string());
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("pdf open: ") + e.what());
  }
  return {temp_report.string(), ""};
}

// A build holds every source's objects and the report; once the request is answered that
// memory goes back to the system rather than staying with an idle host.
struct ReleaseMemoryAfterwards {
  ~ReleaseMemoryAfterwards() { platform::release_free_memory(); }
};

json delivered(Service& service, const std::string& token, const json& body, const Generation& g,
               ReportFile& report) {
  archive(service, body, g, report);
  const Publication publication = publish(g, report);
  if (!publication.published_to.empty())
    service.report_temps().record_published(token, publication.published_to);
  const KeptReport kept = keep_and_open(service, token, report);
  json answer = {
      {"ok", true}, {"published_to", publication.published_to}, {"replaced", publication.replaced}};
  if (!publication.error.empty()) answer["publish_error"] = publication.error;
  // The copy that exists when nothing was published, for the page to name.
  if (!kept.path.empty()) answer["temp_path"] = kept.path;
  if (!kept.error.empty()) answer["temp_error"] = kept.error;
  return answer;
}

// Every answer that is not a success closes the progress record with its error, so that a
// stream following the token ends at once instead of waiting out its limit. The build
// closes the record itself when it fails or is cancelled.
void generate_held(Service& service, const json& body, const std::string& token, httplib::Response& res) {
  Generation g;
  try {
    std::optional<std::vector<DocumentRecord>> session = service.sessions().snapshot(token);
    if (!session || session->empty()) throw HttpError(400, "No files in session");
    service.progress().set_cancel(token, false);
    refresh_from_disk(service, token, body, *session);
    g = prepare(service, body, token, *session);
  } catch (const std::exception& e) {
    // A cancelled analysis has closed the record itself, with its own ending.
    const auto* refused = dynamic_cast<const HttpError*>(&e);
    if (!refused || refused->status() != 499) {
      service.progress()._set_progress(token,
                                       {.done = true, .error = refused ? e.what() : "Internal Server Error"});
    }
    throw;
  }
  ReportFile report = build_report(service, token, g);
  send_json(res, delivered(service, token, body, g, report));
}

void generate(Service& service, const httplib::Request& req, httplib::Response& res) {
  const ReleaseMemoryAfterwards release;
  const json body = read_json_body(req);
  const std::string token = trim(json_text(body, "token"));
  ReportTemps::Generation running(service.report_temps(), token);
  // The running generation's record is its own: this answer leaves it alone.
  if (!running.held()) throw HttpError(400, "A report is already being generated for this session.");
  generate_held(service, body, token, res);
}

// What a generation of the set would mark, for the page to list before generating: the
// changed and new documents in report order, and the date of the last pack.
void changes_since_last(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string token = trim(json_text(body, "token"));
  std::optional<std::vector<DocumentRecord>> session = service.sessions().snapshot(token);
  if (!session) throw HttpError(400, "Unknown session");
  json changed = json::array();
  json since = nullptr;
  if (!session->empty()) {
    const std::vector<const DocumentRecord*> ordered =
        ordered_documents(list_member(body, "item_order"), included_documents(body, *session));
    const ChangesSinceLastPack found = changes_since_last_pack(service, json_text(body, "set_name"), ordered);
    if (found.changes) since = found.changes->since;
    for (size_t i = 0; found.changes && i < ordered.size(); ++i) {
      const std::string mark = library::change_mark(found.changes->changes.at(i));
      if (!mark.empty())
        changed.push_back({{"id", ordered[i]->id}, {"title", ordered[i]->title}, {"change", mark}});
    }
  }
  send_json(res, {{"since", since}, {"changed", changed}});
}

}  // namespace

void register_generate_routes(Service& service) {
  service.post("/changes-since-last", [&service](const httplib::Request& req, httplib::Response& res) {
    changes_since_last(service, req, res);
  });
  // The name a generation would publish under, for the page's preview: one rule, here.
  service.get("/publish-name", [&service](const httplib::Request& req, httplib::Response& res) {
    const std::string analysis_only = req.get_param_value("analysis_only");
    const std::string name =
        publish_name(service, req.get_param_value("set_name"), req.get_param_value("filename_label"),
                     req.get_param_value("report_period"), analysis_only == "1" || analysis_only == "true",
                     service.env().today());
    send_json(res, {{"name", name}});
  });

  // Where a generation with these choices would publish, and whether a file there would be
  // replaced that this session did not write, so the page can ask first.
  service.post("/publish-target", [&service](const httplib::Request& req, httplib::Response& res) {
    const json body = read_json_body(req);
    const std::string name =
        publish_name(service, json_text(body, "set_name"), json_text(body, "filename_label"),
                     json_text(body, "report_period"), platform::truthy_member(body, "analysis_only"),
                     service.env().today());
    Generation g;
    g.publish_name = name;
    set_destination(g, body);
    json answer = {{"name", name}, {"path", ""}, {"exists", false}, {"made_by_session", false}};
    if (!g.publish_folder.empty()) {
      const fs::path target = fs::path(g.publish_folder) / name;
      std::error_code ec;
      answer["path"] = target.string();
      answer["exists"] = fs::exists(target, ec);
      answer["made_by_session"] = service.report_temps().published_by(trim(json_text(body, "token")), target);
    }
    send_json(res, answer);
  });

  service.post("/generate", [&service](const httplib::Request& req, httplib::Response& res) {
    generate(service, req, res);
  });
}

}  // namespace quillmark::service
