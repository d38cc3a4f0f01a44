// The parts of a report that other modules draw or stamp, as the pipeline calls them.
//
// build_board_report() reaches the index pages, the analysis pages, the document logo, the
// outline and the page stamps only through these seams. A seam left empty means that part
// is not in this build: the report is then made without it (no index pages, no analysis
// pages, no logo, no outline, no stamps), never with a stand-in. default_report_parts()
// is the one place where each module is wired in.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "assembly/analysis_pages.h"
#include "assembly/title_config.h"

namespace quillmark::platform {
class FontCatalog;
}

namespace quillmark::assembly {

struct IndexLogo;    // index_page.h
struct OutlineNode;  // outline.h

// [x1, y1, x2, y2] in a page's user space, points.
struct PdfRect {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const PdfRect&) const = default;
};

// One line of the index: an agenda item, or a document with the display page it starts on.
struct IndexEntry {
  enum class Kind { document, agenda };
  Kind kind = Kind::document;
  std::string title;        // a document's title, an agenda item's name
  std::string section;      // the section heading above a document; "" for none
  std::string description;  // an agenda item's description
  int start_page = 0;       // a document's first display page; 0 before the layout
  std::string mark;         // after a document's title: "updated" or "new"; "" for none
};

// A link rectangle on an index page (index page numbers count from 0). The n-th entry
// rectangle belongs to the n-th document, and links to its first page.
struct IndexEntryRect {
  PdfRect rect;
  int index_page = 0;
};
// A section or agenda rectangle, with the display page its link goes to.
struct IndexTargetRect {
  PdfRect rect;
  int index_page = 0;
  int start_page = 1;
};

// What the index pages are drawn from.
struct IndexPageRequest {
  double page_width = 0, page_height = 0;
  std::string period_label;  // the report period as the title block shows it
  std::vector<IndexEntry> entries;
  std::string title;
  std::optional<TitleConfig> title_config;  // none: the plain title
  std::string period_key;
  std::string date_format;
  std::chrono::year_month_day today{std::chrono::year{2000}, std::chrono::January, std::chrono::day{1}};
  const IndexLogo* logo = nullptr;         // as decide_index_logo decided it; null for none
  platform::FontCatalog* fonts = nullptr;  // of title-line families; null: the system's
};

struct IndexPages {
  std::string pdf;  // one or more pages
  std::vector<IndexEntryRect> entry_rects;
  std::vector<IndexTargetRect> section_rects;
  std::vector<IndexTargetRect> agenda_rects;
};

// The document logo made once per build, stamped on many pages.
struct DocLogoForm {
  QPDFObjectHandle form;
  double logo_w = 0, logo_h = 0, bb_w = 0, bb_h = 0, box_w = 0, box_h = 0;
  // The streams that place the form, by their text: the pages whose logo sits at the same
  // place (most pages of a document) share one.
  std::shared_ptr<std::map<std::string, QPDFObjectHandle>> placements =
      std::make_shared<std::map<std::string, QPDFObjectHandle>>();
};

// The index page: its logo decided once per build, then counting its pages and drawing
// them with that same decision, so the two cannot disagree.
struct IndexPageSeam {
  // The title block's logo from the logo's bytes; null for none. Optional: without it the
  // index has no logo.
  std::function<std::shared_ptr<const IndexLogo>(const TitleConfig& title_config,
                                                 std::string_view logo_bytes)>
      decide_index_logo;
  std::function<int(const std::vector<IndexEntry>& entries, const std::optional<TitleConfig>& title_config,
                    const IndexLogo* logo)>
      _count_index_pages;
  std::function<IndexPages(const IndexPageRequest& request)> _make_index_page;
  bool available() const { return _count_index_pages && _make_index_page; }
};

// The executive analysis pages: PDF bytes of all of them.
struct SummaryPageSeam {
  std::function<std::string(const std::string& title, const std::vector<SummaryRecord>& summaries,
                            const std::optional<TitleConfig>& title_config, const std::string& period_key,
                            const std::string& watermark, const std::string& page_title,
                            const std::chrono::year_month_day& today)>
      _make_summary_page;
  bool available() const { return static_cast<bool>(_make_summary_page); }
};

// What of a page's content places the document logo, whatever box the page ends up with:
// read from the source pages before they are copied, several documents at a time.
struct LogoAnchorMarks {
  std::vector<std::pair<double, double>> accent_bars;  // bottom and middle y of each red bar
  std::vector<double> text_lines;                      // baseline y of each upright text line
};

// The document logo, from the logo's bytes. _prepare_doc_logo_form gives nothing when the
// logo cannot be made.
struct DocLogoSeam {
  std::function<std::optional<DocLogoForm>(QPDF& output, std::string_view logo_bytes, int logo_size,
                                           int logo_opacity, bool knock_out)>
      _prepare_doc_logo_form;
  // Optional: without it (or without marks) _add_doc_logo reads the page's content itself.
  std::function<LogoAnchorMarks(QPDFPageObjectHelper& source_page)> read_anchor_marks;
  std::function<void(QPDF& output, QPDFPageObjectHelper& page, const DocLogoForm& form,
                     const LogoAnchorMarks* marks)>
      _add_doc_logo;
  bool available() const { return _prepare_doc_logo_form && _add_doc_logo; }
};

// The outline. Never fails the build: it reports its own failures. `source_outlines`, when
// given, holds each document's own bookmarks (in document order) to go under its item.
struct OutlineSeam {
  std::function<void(QPDF& output, const std::vector<IndexEntry>& entries, int index_pages, int summary_pages,
                     const std::vector<std::vector<OutlineNode>>* source_outlines)>
      _add_pdf_bookmarks;
  bool available() const { return static_cast<bool>(_add_pdf_bookmarks); }
};

// Page numbers, footer lines and the watermark, written into pages of one output document.
// Made once per build for the document it stamps, it holds what the stamps of that document
// share, and is dropped with the build. Every piece is pure virtual, so a stamper cannot
// leave one out.
class PageStamper {
 public:
  virtual ~PageStamper() = default;

  // The label of display page `current` of `total` in `format`, or none.
  virtual std::optional<std::string> page_label(const std::string& format, long long current,
                                                long long total) = 0;
  // The page-number box at `location`, `width` by `height` and `pad` in from the edges.
  virtual PdfRect page_number_box(QPDFPageObjectHelper& page, const std::string& location, double width,
                                  double height, double pad, bool rotate_landscape) = 0;
  virtual void add_page_number_patch(QPDFPageObjectHelper& page, const PdfRect& box) = 0;
  virtual void add_page_number(QPDFPageObjectHelper& page, const std::string& text,
                               const std::string& base_font, int font_size, const PdfRect& box,
                               int q_align) = 0;
  // The path as the footer line shows it.
  virtual std::string shorten_path(const std::string& path) = 0;
  // The footer line on the line of the page-number box `box`.
  virtual void add_footer_path(QPDFPageObjectHelper& page, const std::string& text,
                               const std::string& base_font, int font_size, const PdfRect& box) = 0;
  virtual void add_watermark(QPDFPageObjectHelper& page, const std::string& text) = 0;
};

struct PageStampSeam {
  std::function<std::unique_ptr<PageStamper>(QPDF& output)> make_stamper;
  bool available() const { return static_cast<bool>(make_stamper); }
};

struct ReportParts {
  IndexPageSeam index;
  SummaryPageSeam summary;
  DocLogoSeam logo;
  OutlineSeam outline;
  PageStampSeam stamps;
};

// The parts this build of the product has.
const ReportParts& default_report_parts();

}  // namespace quillmark::assembly
