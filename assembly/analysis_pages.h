// The executive analysis pages that lead a report: a titled section setting out the
// analysis of each document, with the disclosure footer on every page, drawn as a
// standalone PDF of US Letter pages that the pipeline puts in front of the index.
#pragma once

#include <string>
#include <vector>

#include <optional>

#include "assembly/periods.h"
#include "assembly/title_config.h"

namespace quillmark::assembly {

inline constexpr const char* _ANALYSIS_DISCLOSURE =
    "Analyses prepared by automated document analysis software. For informational purposes only. Not "
    "professional financial or legal advice. Review source documents before relying on this content.";

// One analysed document, in report order.
struct SummaryRecord {
  std::string heading;  // may be empty
  std::string text;     // a line that is only **...** becomes a sub-heading
  std::string length;   // "paragraph", "page" or "full"; empty counts as "paragraph"
};

// The analysis pages as PDF bytes. `title_config` is the index's title block (none for
// none): the lines it was given are the title lines, their tokens resolved for `period_key` counted from
// `today`; without
// any, the single title line is `title`, or "Board Report". Text is printed as it stands (no
// markup), in WinAnsiEncoding: curly quotes, dashes and accented letters print as
// themselves. Throws std::runtime_error when the pages cannot be drawn, and what the title
// token resolver throws.
std::string _make_summary_page(const std::string& title, const std::vector<SummaryRecord>& summaries,
                               const std::optional<TitleConfig>& title_config = std::nullopt,
                               const std::string& period_key = "prior_month",
                               const std::string& watermark = "",
                               const std::string& page_title = "Executive Analysis", Date today = {});

// The disclosure's lines in Helvetica-Oblique 7.5 points filled greedily within `width`.
std::vector<std::string> disclosure_lines(double width);

}  // namespace quillmark::assembly
