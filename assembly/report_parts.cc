#include "assembly/report_parts.h"

#include "assembly/analysis_pages.h"
#include "assembly/stamping.h"

namespace quillmark::assembly {

const ReportParts& default_report_parts() {
  // Never destroyed: a cancelled build may still be running on its own thread while the
  // process exits, and must not find its seams gone.
  static const ReportParts* parts = [] {
    auto* made = new ReportParts;
    // Each module sets its seam here when it joins the product:
    //   made->index   — index pages (_count_index_pages, _make_index_page)
    //   made->logo    — document logo (_prepare_doc_logo_form, _add_doc_logo)
    //   made->outline — bookmarks (_add_pdf_bookmarks)
    made->summary._make_summary_page = [](const std::string& title, const json& summaries,
                                          const json& title_config, const std::string& period_key,
                                          const std::string& watermark, const std::string& page_title,
                                          const std::chrono::year_month_day& today) {
      return _make_summary_page(title, summaries, title_config, period_key, watermark, page_title, today);
    };
    made->stamps = page_stamp_seam();
    return made;
  }();
  return *parts;
}

}  // namespace quillmark::assembly
