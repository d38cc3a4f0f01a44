// The board report: one PDF made in memory from the ordered documents of a generation.
//
// Page order: analysis pages, index pages, then each document's selected pages in
// ascending order followed by its duplex blank, if any. Display numbers count the index
// pages from 1, then every document page and blank; analysis pages are numbered on their
// own. Pages whose /Rotate turned them in a viewer are turned in their content instead, so
// every page of the report carries no rotation and looks as its source did.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/report_options.h"
#include "assembly/report_parts.h"
#include "assembly/report_save.h"

namespace quillmark::platform {
class Env;
}

namespace quillmark::assembly {

using PdfBytes = std::shared_ptr<const std::string>;

// One item of the report's list: an agenda item with its texts, or a document.
struct ReportItem {
  bool agenda = false;
  std::string name;  // an agenda item's
  std::string description;
};

// One document of the report, in report order.
struct ReportDocument {
  PdfBytes bytes;
  std::string title;           // "" for none: messages then name it by its place
  std::string page_selection;  // the page-selection grammar; "" for every page
  std::string section_heading;
  std::string source_path;  // footer line of its pages; "" for none
  bool logo_on = false;     // stamp the document logo on its pages
  // "updated" or "new" since the set's last pack, shown after its title on the index and
  // listed under the outline's "Changed since {changed_since}"; "" for neither.
  std::string change_mark;
};

// Where a build was when it failed: the stage of build_board_report (its function's
// name) and, when the failure concerns one, the document and its source page. The build
// fills it as it goes; the caller reads it once the build has ended.
class BuildTrace {
 public:
  void enter(const char* stage);
  // The document (and page, 0 for none) a failure concerns; the first one noted stays,
  // as documents are opened several at a time.
  void note(const std::string& document, int page = 0);
  // One line each: stage, document, page (those known).
  std::string details() const;

  // The time each stage took, in order, for the benchmark; finish() ends the last one.
  struct StageTime {
    std::string stage;
    double seconds = 0;
  };
  void finish();
  std::vector<StageTime> timings() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point entered_;
  std::vector<StageTime> timings_;
  std::string stage_;
  std::string document_;
  int page_ = 0;
};

// The inputs of build_board_report.
struct ReportRequest {
  std::vector<ReportDocument> documents;
  std::string index_title = "Board Report";
  std::optional<TitleConfig> title_config;  // none: the plain title
  std::optional<std::string> watermark;     // none or blank: no watermark
  ReportOptions options;
  // None: the documents alone, in order; else the items, the n-th document item standing for
  // the n-th document.
  std::optional<std::vector<ReportItem>> item_order;
  std::string report_filename;  // footer line of the index pages; "" for none
  bool no_index = false;
  std::vector<SummaryRecord> summaries;  // the analysis summaries; empty: no analysis pages
  // The date of the set's last pack, when its documents carry change marks; "" for none.
  std::string changed_since;

  // The configured default period that report_period "default" (or "") stands for.
  std::string default_report_period = "prior_month";
  // The local date the period counts from: the caller's Env::today(). The default only
  // keeps a request that prints no period well-formed.
  std::chrono::year_month_day today{std::chrono::year{2000}, std::chrono::January, std::chrono::day{1}};

  // Where the build is, for the diagnostics of a failure; none is kept when null.
  std::shared_ptr<BuildTrace> trace;

  // The fonts of title lines and the download of a logo given as an address; null: the
  // system's.
  platform::Env* env = nullptr;
};

// The saved report. Throws BuildFailure (also for a failure of a seam's part) with the
// message the user sees when the build cannot be made: an invalid page selection
// (PageSelectionError, the grammar's message), a PDF that does not open, an option of the
// wrong kind, index or analysis pages that cannot be drawn, a page count that does not add
// up, a failed save. Uses only its own objects and the read-only tables, so builds may run
// on several threads at once.
std::string build_board_report(const ReportRequest& request,
                               const ReportParts& parts = default_report_parts());

// The same report written to `output` as it is saved, never held in memory whole. When
// writing to an output fails and `fallback` is given, it is handed the failure and gives
// the output to write the whole report to instead (and so on, until it throws); without
// one the failure fails the build.
using OutputFallback = std::function<ReportOutput&(const std::exception& failure)>;
// Where a page of the report comes from: its document (an index into
// ReportRequest::documents) and that document's page, 1-based; a document of -1 for the
// analysis and index pages and duplex blanks.
struct ReportPageOrigin {
  int document = -1;
  int source_page = 0;
  bool operator==(const ReportPageOrigin&) const = default;
};

struct WrittenReport {
  size_t bytes = 0;
  int pages = 0;
  std::vector<ReportPageOrigin> origins;  // one per page, in report order
};
WrittenReport build_board_report(const ReportRequest& request, ReportOutput& output,
                                 const ReportParts& parts = default_report_parts(),
                                 const OutputFallback& fallback = {});

// The number of index pages build_board_report makes for this request, counted the same
// way (its preliminary entries, title block and logo) without opening any document: the
// documents' bytes may be absent. 0 without index.
int count_report_index_pages(const ReportRequest& request, const ReportParts& parts = default_report_parts());

}  // namespace quillmark::assembly
