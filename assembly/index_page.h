// The index pages: the title block, "Contents", one line per agenda item and document under
// lettered section headings, continuation pages and the footer, drawn with libharu.
//
// One layout routine does the vertical accounting for both the page count and the drawing
// (the count runs it without a canvas), so the two cannot disagree. The logo is decided
// once, before either: the caller decodes it with decide_index_logo and hands the same
// decision to both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/logos.h"
#include "assembly/periods.h"
#include "assembly/title_config.h"
#include "platform/fonts.h"

namespace quillmark::assembly {

inline constexpr double _AGENDA_DESC_WIDTH = 444;

// One line of the index, in display order.
struct IndexPageEntry {
  bool agenda = false;
  std::string title;        // a document's title, or an agenda item's name
  std::string section;      // a document's section heading; non-blank opens a section
  std::string description;  // an agenda item's description, may hold line feeds
  int start_page = 1;       // a document's first report page
  std::string mark;         // shown after a document's title, in brackets, as it is; "" for none
};

// The index-page logo as decided for one build: the prepared pixels and the size drawn.
struct IndexLogo {
  LogoImage image;
  LogoSize size;
};

// The logo of the title block, or none: no title_config, position "none", no bytes, an
// image that cannot be read or sizes to nothing.
std::optional<IndexLogo> decide_index_logo(const std::optional<TitleConfig>& config,
                                           std::string_view logo_bytes);

// Height of the first page's title block (its lines and the logo as placed).
double _title_block_height(const TitleConfig& config, const IndexLogo* logo);

// The number of pages _make_index_page draws for these entries on a 612 × 792 page.
int _count_index_pages(const std::vector<IndexPageEntry>& entries, const std::optional<TitleConfig>& config,
                       const IndexLogo* logo);

struct IndexRect {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct IndexEntryLink {
  IndexRect rect;
  int index_page = 0;  // index pages count from 0
};
struct IndexTargetLink {
  IndexRect rect;
  int index_page = 0;
  int start_page = 1;
};

struct IndexPageResult {
  std::string pdf;
  int pages = 0;
  std::vector<IndexEntryLink> entry_rects;     // one per document entry, in order
  std::vector<IndexTargetLink> section_rects;  // one per drawn section heading
  std::vector<IndexTargetLink> agenda_rects;   // one per agenda item drawn as a link
};

// Draws the index. `month_str` and `title` serve the plain title only (no config); title
// tokens resolve for `period_key` and `date_format` on `today`; title-line families are
// looked up in `fonts`. Throws what token resolution throws, and std::runtime_error when
// libharu fails.
IndexPageResult _make_index_page(double page_width, double page_height, const std::string& month_str,
                                 const std::vector<IndexPageEntry>& entries, const std::string& title,
                                 const std::optional<TitleConfig>& config, const IndexLogo* logo,
                                 const std::string& period_key, const std::string& date_format, Date today,
                                 platform::FontCatalog& fonts);

// The label letters of the n-th section or agenda item (0-based): A … Z, then AA, AB … AZ,
// BA … ZZ, AAA and so on, as spreadsheet columns are named.
std::string section_letters(int n);

}  // namespace quillmark::assembly
