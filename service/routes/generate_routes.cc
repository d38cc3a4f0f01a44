// The generation request: /generate turns the session's documents into one report PDF,
// publishes it, keeps it as the session's temporary report and opens it.
#include <cerrno>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "assembly/pdf_inspect.h"
#include "assembly/pdf_safety.h"
#include "assembly/periods.h"
#include "assembly/report.h"
#include "assembly/thumbnail.h"
#include "library/archive.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/stack_thread.h"
#include "platform/test_hold.h"
#include "platform/text.h"
#include "service/jobs/analysis_step.h"
#include "service/jobs/change_marks.h"
#include "service/jobs/disk_refresh.h"
#include "service/jobs/report_file.h"
#include "service/requests/analysis_choices.h"
#include "service/requests/generate_request.h"
#include "service/requests/report_choices.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/leftovers.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

constexpr const char* ASSEMBLING = "Assembling report\u2026";

bool is_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// What the build needs, copied out of the request so that a build that goes on after a
// cancel owns everything it reads.
struct Generation {
  assembly::ReportRequest report;
  std::string publish_name;
  std::string requested_folder;           // the request's publish folder, absolute; "" for none
  std::string publish_folder;             // "" when the request names no existing folder
  bool has_summary_defs = false;          // some analysis candidate carries an instruction
  std::vector<std::string> document_ids;  // of report.documents, in the same order
  std::vector<library::DocumentFingerprint>
      fingerprints;  // of the report's documents, kept with its archived copy
};

// The session's documents that the request includes, in session order, and by id.
struct IncludedDocuments {
  std::vector<const DocumentRecord*> in_session_order;
  std::unordered_map<std::string, const DocumentRecord*> by_id;
};

IncludedDocuments included_documents(const ReportChoices& choices,
                                     const std::vector<DocumentRecord>& session) {
  IncludedDocuments kept;
  if (choices.included_ids) {
    const std::unordered_set<std::string> ids(choices.included_ids->begin(), choices.included_ids->end());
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
std::vector<const DocumentRecord*> ordered_documents(const std::vector<OrderItem>& item_order,
                                                     const IncludedDocuments& kept) {
  if (item_order.empty()) return kept.in_session_order;
  std::vector<const DocumentRecord*> ordered;
  for (const OrderItem& item : item_order) {
    if (item.agenda) continue;
    auto it = kept.by_id.find(item.id);
    if (it != kept.by_id.end()) ordered.push_back(it->second);
  }
  return ordered;
}

// What a refresh from disk changed, for the page: each replaced document's id and its
// page count now, so its row, strip and selection follow the new PDF.
json refreshed_documents(const std::vector<DocumentRecord>& session,
                         const std::unordered_map<std::string, Bytes>& before) {
  json refreshed = json::array();
  for (const DocumentRecord& record : session) {
    auto earlier = before.find(record.id);
    if (earlier == before.end() || earlier->second == record.bytes) continue;
    long long pages = 0;
    try {
      platform::run_with_stack([&] { pages = assembly::count_pages(record.bytes, record.name); });
    } catch (const std::exception&) {
      // The build reads it next and names what is wrong with it.
    }
    refreshed.push_back({{"id", record.id}, {"pages", pages}});
  }
  return refreshed;
}

// The report's documents, then those only analysed, brought up to date with their files
// on disk before anything is built from them. Gives the documents replaced (see
// refreshed_documents).
json refresh_from_disk(Service& service, const std::string& token, const ReportChoices& choices,
                       const AnalysisChoices& analyses, std::vector<DocumentRecord>& session) {
  std::vector<std::string> ids;
  for (const DocumentRecord* record :
       ordered_documents(choices.item_order, included_documents(choices, session))) {
    ids.push_back(record->id);
  }
  ids.insert(ids.end(), analyses.summary_only_ids.begin(), analyses.summary_only_ids.end());
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  std::unordered_map<std::string, Bytes> before;
  long long stale = 0;
  for (const DocumentRecord& record : session) {
    if (!wanted.count(record.id)) continue;
    before.emplace(record.id, record.bytes);
    if (_doc_needs_disk_refresh(record)) ++stale;
  }
  if (stale > 0) {
    service.progress()._set_progress(
        token, {.name = "Refreshing " + std::to_string(stale) + (stale == 1 ? " document" : " documents") +
                        " from disk"});
    platform::test_hold_point("generate.refresh");
  }
  const int refreshed = refresh_session_documents(service, token, session, ids, choices.sheet_selections);
  if (refreshed > 0)
    platform::diagnostic("generate", "refreshed " + std::to_string(refreshed) + " document(s) from disk");
  return refreshed_documents(session, before);
}

// The pipeline's per-document lists, in report order.
std::string entry_of(const std::map<std::string, std::string>& entries, const std::string& id) {
  auto it = entries.find(id);
  return it == entries.end() ? "" : it->second;
}

void add_documents(assembly::ReportRequest& r, const std::vector<const DocumentRecord*>& ordered,
                   const ReportChoices& choices) {
  const bool logo_exists = choices.title_config && !choices.title_config->logo_path.empty();
  const bool logo_on_docs = choices.title_config && choices.title_config->logo_on_docs;
  for (const DocumentRecord* record : ordered) {
    r.documents.push_back(
        {record->bytes, record->title, entry_of(choices.page_selections, record->id),
         entry_of(choices.section_headings, record->id), record->path.empty() ? record->name : record->path,
         logo_flag(logo_exists, logo_on_docs, choices.logo_on_pages.value(record->id, json(nullptr)))});
  }
}

// The pipeline's item list: ids dropped, the n-th document item is the n-th document. Null
// when the request gives no order (documents only).
std::optional<std::vector<assembly::ReportItem>> pipeline_item_order(const std::vector<OrderItem>& item_order,
                                                                     const IncludedDocuments& kept) {
  if (item_order.empty()) return std::nullopt;
  std::vector<assembly::ReportItem> items;
  for (const OrderItem& item : item_order) {
    if (!item.agenda && !kept.by_id.count(item.id)) continue;
    items.push_back({item.agenda, item.name, item.description});
  }
  return items;
}

// The report-wide settings: titles, watermark, options, index and analysis choices.
void set_report_settings(assembly::ReportRequest& r, const Service& service, const ReportChoices& choices) {
  r.index_title = choices.index_title;
  if (!choices.watermark.empty()) r.watermark = choices.watermark;
  r.options = choices.options;
  r.no_index = choices.no_index;
  r.title_config = choices.title_config;
  r.default_report_period = service.config()._default_report_period();
  r.today = service.env().today();
  r.env = &service.env();
}

// The publish name, by the rule the page's "Published as" preview shows too.
std::string name_to_publish(const Service& service, const ReportChoices& choices,
                            std::chrono::year_month_day today) {
  std::string label = clean_filename_label(choices.filename_label);
  if (label.empty())
    label = assembly::_default_month_label(
        service.config()._resolve_report_period(choices.options.report_period), today);
  return publish_name(safe_set_name(set_name_or_default(choices.set_name)), label, choices.analysis_only);
}

// An analysis-only report has its analysis pages and nothing else.
void keep_analyses_only(assembly::ReportRequest& r) {
  if (r.summaries.empty()) {
    throw HttpError(400,
                    "No analyses are defined. Add an Analysis Instruction to at least one document before "
                    "using Analysis Only.");
  }
  r.documents.clear();
  r.item_order = std::nullopt;
}

// Where the report is published (only into a folder that exists), and the name its index
// footer shows. A folder that is named but missing is told to the user afterwards.
void set_destination(Generation& g, const ReportChoices& choices) {
  g.requested_folder = platform::absolute_folder(choices.publish_path);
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

// The documents changed or new since the set's last pack are marked (unless the options
// turn the marks off), and their fingerprints kept for the archive.
void mark_changes(Generation& g, const Service& service, const ReportChoices& choices,
                  const std::vector<const DocumentRecord*>& ordered) {
  const ChangesSinceLastPack found = changes_since_last_pack(service, choices.set_name, ordered);
  g.fingerprints = found.fingerprints;
  if (!found.changes || !g.report.options.mark_changes) return;
  for (size_t i = 0; i < ordered.size() && i < g.report.documents.size(); ++i) {
    g.report.documents[i].change_mark = library::change_mark(found.changes->changes.at(i));
    if (!g.report.documents[i].change_mark.empty()) g.report.changed_since = found.changes->since;
  }
}

// Everything the build and the delivery need, made from the choices read at the edge; the
// progress record opens only once the analyses are done. Throws HttpError for a request
// that cannot go on.
Generation prepare(Service& service, const ReportChoices& choices, const AnalysisChoices& analyses,
                   const std::string& token, const std::vector<DocumentRecord>& session) {
  const IncludedDocuments kept = included_documents(choices, session);
  Generation g;
  const std::vector<const DocumentRecord*> ordered = ordered_documents(choices.item_order, kept);
  add_documents(g.report, ordered, choices);
  for (const DocumentRecord* record : ordered) g.document_ids.push_back(record->id);
  g.report.item_order = pipeline_item_order(choices.item_order, kept);
  set_report_settings(g.report, service, choices);
  mark_changes(g, service, choices, ordered);
  g.publish_name = name_to_publish(service, choices, g.report.today);
  set_destination(g, choices);
  // Every member was read and checked at the edge, so nothing after the analyses (which
  // cost the user money and time) refuses the request for a member of the wrong kind.
  const AnalysisStep analysis =
      run_analysis_step(service, token, analyses, ordered, session, choices.no_summary);
  g.report.summaries = analysis.summaries;
  g.has_summary_defs = analysis.has_summary_defs;
  if (choices.analysis_only) keep_analyses_only(g.report);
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
// written down. A report shorter than the day's archived copy of its set replaces it only
// when the request says the user chose to leave documents out (`replace_longer_archive`).
// Gives the pages of the longer copy kept instead, 0 when this report was archived.
long long archive(const Service& service, const ReportChoices& choices, const Generation& g,
                  const ReportFile& report) {
  const std::string label =
      archive_label(choices.analysis_only, choices.no_index, choices.no_summary, g.has_summary_defs);
  const std::string set_name = set_name_or_default(choices.set_name);
  const auto smaller = choices.replace_longer_archive ? library::SmallerReport::replaces_earlier
                                                      : library::SmallerReport::keeps_earlier;
  try {
    auto paths = service.data_paths();
    if (!paths) throw std::runtime_error("no data folder is set up");
    const library::ArchiveFolder folder{paths->ARCHIVE_DIR, paths->ARCHIVE_INDEX};
    const json fingerprints = library::fingerprints_json(g.fingerprints);
    const library::ArchivedReport archived =
        report.file() ? library::archive_report_file(folder, *report.file(), report.pages(), set_name, label,
                                                     library::archive_time_now(), smaller, fingerprints)
                      : library::archive_report(folder, report.bytes(), set_name, label,
                                                library::archive_time_now(), smaller, fingerprints);
    return archived.kept_earlier ? archived.earlier_pages : 0;
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("archive_report: ") + e.what());
  }
  return 0;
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

json delivered(Service& service, const std::string& token, const ReportChoices& choices, const Generation& g,
               ReportFile& report, const json& refreshed) {
  const long long archive_kept_pages = archive(service, choices, g, report);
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
  if (!refreshed.empty()) answer["refreshed"] = refreshed;
  if (archive_kept_pages)
    answer["archive_kept"] = {{"pages", archive_kept_pages}, {"report_pages", report.pages()}};
  return answer;
}

// A generation made ready to build: every member read, its documents refreshed from disk
// (those replaced, as refreshed_documents gives them) and its analyses made.
struct ReadyGeneration {
  ReportChoices choices;
  Generation g;
  json refreshed;
};

// How a generation is asked for: to publish, or only to be looked at (no analysis pages,
// which would cost an analysis each).
enum class Purpose { publish, preview };

// Every answer that is not a success closes the progress record with its error, so that a
// stream following the token ends at once instead of waiting out its limit. The build
// closes the record itself when it fails or is cancelled.
ReadyGeneration ready_generation(Service& service, const json& body, const std::string& token,
                                 Purpose purpose) {
  try {
    std::optional<std::vector<DocumentRecord>> session = service.sessions().snapshot(token);
    if (!session || session->empty()) throw HttpError(400, "No files in session");
    ReadyGeneration ready;
    // Every member is read and checked before the refresh and the analyses spend anything.
    ready.choices = read_report_choices(body);
    if (purpose == Purpose::preview) {
      ready.choices.no_summary = true;
      ready.choices.analysis_only = false;
      ready.choices.no_index = platform::truthy_member(body, "no_index");
    }
    const AnalysisChoices analyses = read_analysis_choices(body, "file_summaries");
    service.progress().set_cancel(token, false);
    ready.refreshed = refresh_from_disk(service, token, ready.choices, analyses, *session);
    ready.g = prepare(service, ready.choices, analyses, token, *session);
    return ready;
  } catch (const std::exception& e) {
    // A stopped analysis has closed the record itself, with its own short ending.
    const auto* refused = dynamic_cast<const HttpError*>(&e);
    if (dynamic_cast<const AnalysisStopped*>(&e) == nullptr) {
      service.progress()._set_progress(token,
                                       {.done = true, .error = refused ? e.what() : "Internal Server Error"});
    }
    throw;
  }
}

void generate_held(Service& service, const json& body, const std::string& token, httplib::Response& res) {
  ReadyGeneration ready = ready_generation(service, body, token, Purpose::publish);
  ReportFile report = build_report(service, token, ready.g);
  send_json(res, delivered(service, token, ready.choices, ready.g, report, ready.refreshed));
}

// The reports built for a look before generating, one per session and only the latest few,
// held whole so that their pages can be drawn; nothing of them is published or archived.
class PreviewReports {
 public:
  using Pdf = std::shared_ptr<const std::string>;

  void keep(const std::string& token, Pdf pdf) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(kept_, [&token](const auto& entry) { return entry.first == token; });
    kept_.emplace_back(token, std::move(pdf));
    if (kept_.size() > kMaxKept) kept_.erase(kept_.begin());
  }

  Pdf find(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [kept_token, pdf] : kept_) {
      if (kept_token == token) return pdf;
    }
    return nullptr;
  }

 private:
  static constexpr size_t kMaxKept = 4;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Pdf>> kept_;
};

// Where each page of the preview comes from: a document's id and page, or null for the
// index, analysis and blank pages.
json preview_origins(const Generation& g, const ReportFile& report) {
  json origins = json::array();
  for (const assembly::ReportPageOrigin& origin : report.origins()) {
    if (origin.document < 0 || static_cast<size_t>(origin.document) >= g.document_ids.size()) {
      origins.push_back(nullptr);
    } else {
      origins.push_back(
          {{"id", g.document_ids[static_cast<size_t>(origin.document)]}, {"page", origin.source_page}});
    }
  }
  return origins;
}

// The report of the page's request as a generation would build it (from the documents as
// they are on disk), without analysis pages, which would cost an analysis each, and kept
// only for its pages to be shown.
void preview_report(Service& service, PreviewReports& previews, const httplib::Request& req,
                    httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string token = trim(json_text(body, "token"));
  ReportTemps::Generation running(service.report_temps(), token);
  if (!running.held()) throw HttpError(400, "A report is already being generated for this session.");
  ReadyGeneration ready = ready_generation(service, body, token, Purpose::preview);
  Generation& g = ready.g;
  const json& refreshed = ready.refreshed;
  g.publish_folder.clear();
  ReportFile report = build_report(service, token, g);
  std::string pdf;
  if (report.file()) {
    pdf = platform::read_file(*report.file()).value_or("");
  } else {
    pdf = report.bytes();
  }
  // The build's file was never kept: the preview lives in memory alone.
  if (report.file()) {
    std::error_code ignored;
    fs::remove(*report.file(), ignored);
  }
  previews.keep(token, std::make_shared<const std::string>(std::move(pdf)));
  json answer = {{"ok", true}, {"pages", report.pages()}, {"origins", preview_origins(g, report)}};
  if (!refreshed.empty()) answer["refreshed"] = refreshed;
  send_json(res, answer);
}

int whole_number(const httplib::Request& req, const std::string& name, int most) {
  const std::string text = req.has_param(name) ? req.get_param_value(name) : "";
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(text) > most) {
    throw HttpError(400, "The " + name + " must be a whole number up to " + std::to_string(most) + ".");
  }
  return std::stoi(text);
}

// A page of the session's preview, drawn as it prints.
void preview_page(PreviewReports& previews, const httplib::Request& req, httplib::Response& res) {
  const std::string token = req.has_param("token") ? req.get_param_value("token") : "";
  const int page = whole_number(req, "page", static_cast<int>(assembly::MAX_REPORT_PAGES));
  const int width = whole_number(req, "width", assembly::kMaxThumbnailWidth);
  if (width < assembly::kMinThumbnailWidth) throw HttpError(400, "The width is too small.");
  const PreviewReports::Pdf pdf = previews.find(token);
  if (!pdf) throw HttpError(404, "No preview of this report is kept; build it again.");
  try {
    res.set_content(assembly::render_thumbnail(*pdf, page, width).png, "image/png");
  } catch (const assembly::NoSuchPage& e) {
    throw HttpError(404, e.what());
  }
  // Each preview has its own number in the page's address.
  res.set_header("Cache-Control", "private, max-age=3600");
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
    const ReportChoices choices = read_report_choices(body);
    const std::vector<const DocumentRecord*> ordered =
        ordered_documents(choices.item_order, included_documents(choices, *session));
    const ChangesSinceLastPack found = changes_since_last_pack(service, choices.set_name, ordered);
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
    std::map<std::string, std::string> query;
    for (const auto& [key, value] : req.params) query.emplace(key, value);
    const std::string name = name_to_publish(service, read_report_choices(query), service.env().today());
    send_json(res, {{"name", name}});
  });

  // Where a generation with these choices would publish, and whether a file there would be
  // replaced that this session did not write, so the page can ask first.
  service.post("/publish-target", [&service](const httplib::Request& req, httplib::Response& res) {
    const json body = read_json_body(req);
    const ReportChoices choices = read_report_choices(body);
    const std::string name = name_to_publish(service, choices, service.env().today());
    Generation g;
    g.publish_name = name;
    set_destination(g, choices);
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
  auto previews = std::make_shared<PreviewReports>();
  service.post("/preview-report", [&service, previews](const httplib::Request& req, httplib::Response& res) {
    preview_report(service, *previews, req, res);
  });
  service.get("/preview-page", [previews](const httplib::Request& req, httplib::Response& res) {
    preview_page(*previews, req, res);
  });
}

}  // namespace quillmark::service
