// The parts of a report that other modules draw or stamp, as the pipeline calls them.
//
// build_board_report() reaches the index pages, the analysis pages, the document logo, the
// outline and the page stamps only through these seams. A seam left empty means that part
// is not in this build: the report is then made without it (no index pages, no analysis
// pages, no logo, no outline, no stamps), never with a stand-in. default_report_parts()
// is the one place where each module is wired in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace quillmark::assembly {

using json = nlohmann::ordered_json;

// [x1, y1, x2, y2] in a page's user space, points.
struct PdfRect {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// A link rectangle on an index page (index page numbers count from 0).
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
};

// The index page: counting its pages and drawing them.
struct IndexPageSeam {
  std::function<int(const json& index_entries, const json& title_config)> _count_index_pages;
  std::function<IndexPages(double page_width, double page_height, const std::string& month_str,
                           const json& index_entries, const std::string& title,
                           const json& title_config, const std::string& period_key,
                           const std::string& date_format)>
      _make_index_page;
  bool available() const { return _count_index_pages && _make_index_page; }
};

// The executive analysis pages: PDF bytes of all of them.
struct SummaryPageSeam {
  std::function<std::string(const std::string& title, const json& summaries, const json& title_config,
                            const std::string& period_key, const std::string& watermark,
                            const std::string& page_title)>
      _make_summary_page;
  bool available() const { return static_cast<bool>(_make_summary_page); }
};

// The document logo. _prepare_doc_logo_form gives nothing when the logo cannot be made.
struct DocLogoSeam {
  std::function<std::optional<DocLogoForm>(QPDF& owner_pdf, const std::string& logo_path,
                                           int logo_size, int logo_opacity)>
      _prepare_doc_logo_form;
  std::function<void(QPDF& owner_pdf, QPDFPageObjectHelper& page, const DocLogoForm& form)> _add_doc_logo;
  bool available() const { return _prepare_doc_logo_form && _add_doc_logo; }
};

// The outline. Never fails the build: it reports its own failures.
struct OutlineSeam {
  std::function<void(QPDF& owner_pdf, const json& index_entries, int index_pages, int summary_pages)>
      _add_pdf_bookmarks;
  bool available() const { return static_cast<bool>(_add_pdf_bookmarks); }
};

// Page numbers, footer lines and the watermark, written into pages of the output.
struct PageStampSeam {
  std::function<std::optional<std::string>(const std::string& fmt, long long current, long long total)>
      _pg_format_label;
  std::function<PdfRect(QPDFPageObjectHelper& page, const std::string& location, double ann_w,
                        double ann_h, double pad, bool rotate_landscape)>
      _pg_rect;
  std::function<void(QPDF& owner_pdf, QPDFPageObjectHelper& page, const PdfRect& rect)> _add_pg_num_bg;
  std::function<void(QPDF& owner_pdf, QPDFPageObjectHelper& page, const std::string& text,
                     const std::string& pdf_font_name, int font_size, const PdfRect& rect, int q_align)>
      _add_pg_num_content;
  std::function<std::string(const std::string& path)> _shorten_path;
  std::function<void(QPDF& owner_pdf, QPDFPageObjectHelper& page, const std::string& text,
                     const std::string& font_name, int font_size, const PdfRect& pg_rect)>
      _add_footer_path;
  std::function<void(QPDF& owner_pdf, QPDFPageObjectHelper& page, const std::string& text)> _add_watermark;
  bool available() const {
    return _pg_format_label && _pg_rect && _add_pg_num_bg && _add_pg_num_content && _shorten_path &&
           _add_footer_path && _add_watermark;
  }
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
