#include "assembly/report_parts.h"

#include "assembly/stamping.h"

namespace quillmark::assembly {

const ReportParts& default_report_parts() {
  // Never destroyed: a cancelled build may still be running on its own thread while the
  // process exits, and must not find its seams gone.
  static const ReportParts* parts = [] {
    auto* made = new ReportParts;
    // Each module sets its seam here when it joins the product:
    //   made->index   — index pages (_count_index_pages, _make_index_page)
    //   made->summary — executive analysis pages (_make_summary_page)
    //   made->logo    — document logo (_prepare_doc_logo_form, _add_doc_logo)
    //   made->outline — bookmarks (_add_pdf_bookmarks)
    made->stamps = page_stamp_seam();
    return made;
  }();
  return *parts;
}

}  // namespace quillmark::assembly
