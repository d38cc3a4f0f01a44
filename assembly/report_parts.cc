/*
 * Connects the pipeline's seams to the functions that draw and stamp a report.
 * default_report_parts builds one table on first use and hands the same one to every caller. Where
 * a module's types differ from the seam's, as for the index and the outline, small adapters
 * convert entries on the way in and rectangles on the way out; the other seams take the module's
 * function directly or through a thin lambda.
 */
#include "assembly/report_parts.h"

#include "assembly/analysis_pages.h"
#include "assembly/index_page.h"
#include "assembly/logos.h"
#include "assembly/outline.h"
#include "assembly/stamping.h"
#include "platform/env.h"

namespace quillmark::assembly {

namespace {

// Keeps the order and number of the entries, which the link rectangles and the outline are matched
// against. The kind shrinks to a flag: true for an agenda item, false for a document.
std::vector<IndexPageEntry> page_entries(const std::vector<IndexEntry>& entries) {
  std::vector<IndexPageEntry> out;
  out.reserve(entries.size());
  for (const IndexEntry& e : entries) {
    // Filled by position, so this order must follow the fields of IndexPageEntry; two swapped
    // strings would still compile.
    out.push_back(
        {e.kind == IndexEntry::Kind::agenda, e.title, e.section, e.description, e.start_page, e.mark});
  }
  return out;
}

PdfRect pdf_rect(const IndexRect& r) { return {r.x1, r.y1, r.x2, r.y2}; }

std::vector<IndexTargetRect> target_rects(const std::vector<IndexTargetLink>& links) {
  std::vector<IndexTargetRect> out;
  out.reserve(links.size());
  for (const IndexTargetLink& link : links)
    out.push_back({pdf_rect(link.rect), link.index_page, link.start_page});
  return out;
}

// Draws the pages through the index module and repacks its result in the seam's types. A request
// without a font catalog uses the system's.
IndexPages draw_index(const IndexPageRequest& request) {
  platform::FontCatalog& fonts = request.fonts ? *request.fonts : platform::system_env().font_catalog();
  IndexPageResult drawn =
      _make_index_page(request.page_width, request.page_height, request.period_label,
                       page_entries(request.entries), request.title, request.title_config, request.logo,
                       request.period_key, request.date_format, request.today, fonts);
  IndexPages pages;
  pages.pdf = std::move(drawn.pdf);
  // Only the rectangle and its index page are passed on; the document is known by position, so
  // nothing may be skipped or reordered here.
  for (const IndexEntryLink& link : drawn.entry_rects)
    pages.entry_rects.push_back({pdf_rect(link.rect), link.index_page});
  pages.section_rects = target_rects(drawn.section_rects);
  pages.agenda_rects = target_rects(drawn.agenda_rects);
  return pages;
}

IndexPageSeam index_page_seam() {
  IndexPageSeam seam;
  // A shared_ptr can carry IndexLogo through a header that only declares it, and null stands for
  // the empty optional.
  seam.decide_index_logo = [](const TitleConfig& title_config,
                              std::string_view logo_bytes) -> std::shared_ptr<const IndexLogo> {
    std::optional<IndexLogo> logo = decide_index_logo(title_config, logo_bytes);
    if (!logo) return nullptr;
    return std::make_shared<const IndexLogo>(std::move(*logo));
  };
  seam._count_index_pages = [](const std::vector<IndexEntry>& entries,
                               const std::optional<TitleConfig>& title_config, const IndexLogo* logo) {
    // Counting converts the entries with the same function as drawing, so both work from identical
    // lines.
    return _count_index_pages(page_entries(entries), title_config, logo);
  };
  seam._make_index_page = draw_index;
  return seam;
}

}  // namespace

const ReportParts& default_report_parts() {
  // Never destroyed: a cancelled build may still be running on its own thread while the
  // process exits, and must not find its seams gone.
  static const ReportParts* parts = [] {
    auto* made = new ReportParts;
    // Each module sets its seam here when it joins the product:
    made->index = index_page_seam();
    made->logo._prepare_doc_logo_form = _prepare_doc_logo_form;
    made->logo.read_anchor_marks = [](QPDFPageObjectHelper& source_page) {
      return read_logo_anchor_marks(_page_content_bytes(source_page));
    };
    made->logo._add_doc_logo = [](QPDF& output, QPDFPageObjectHelper& page, const DocLogoForm& form,
                                  const LogoAnchorMarks* marks) {
      // Null marks select the overload that takes none.
      if (marks) {
        _add_doc_logo(output, page, form, *marks);
      } else {
        _add_doc_logo(output, page, form);
      }
    };
    made->outline._add_pdf_bookmarks = [](QPDF& output, const std::vector<IndexEntry>& entries,
                                          int index_pages, int summary_pages,
                                          const std::vector<std::vector<OutlineNode>>* source_outlines) {
      _add_pdf_bookmarks(output, page_entries(entries), index_pages, summary_pages, source_outlines);
    };
    made->summary._make_summary_page = _make_summary_page;
    made->stamps = page_stamp_seam();
    return made;
  }();
  return *parts;
}

}  // namespace quillmark::assembly
