// What drawing the index costs: 300 entries (documents under sections, agenda items with
// two-line descriptions) with a title block of two lines, counted and then drawn.
//
// Prints the best of ten runs of each, in milliseconds of processor time (a drawing is
// single-threaded), and the pages drawn.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "assembly/index_page.h"

using namespace quillmark::assembly;

namespace {

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

std::vector<IndexPageEntry> entries() {
  std::vector<IndexPageEntry> out;
  for (int i = 0; i < 300; ++i) {
    if (i % 10 == 0) {
      out.push_back({true, "Agenda item " + std::to_string(i), "",
                     "The committee reviews the quarter's figures, the forecast for the coming year and the "
                     "auditor's letter, and decides on the recommendations",
                     1});
    } else {
      out.push_back({false, "document number " + std::to_string(i),
                     i % 7 == 1 ? "Section " + std::to_string(i) : "", "", 3 + i * 4});
    }
  }
  return out;
}

}  // namespace

int main() {
  const Date TODAY{std::chrono::year{2026}, std::chrono::month{6}, std::chrono::day{15}};
  const std::shared_ptr<quillmark::platform::FontCatalog> fonts =
      quillmark::platform::make_system_font_catalog();
  const std::vector<IndexPageEntry> list = entries();
  std::optional<TitleConfig> config = TitleConfig();
  config->lines = {{"Board Report", true, config->font, config->font_size},
                   {"{month} {year}", true, config->font, config->font_size}};
  double best_count = 1e9, best_draw = 1e9;
  int pages = 0;
  for (int run = 0; run < 10; ++run) {
    double start = cpu_ms();
    pages = _count_index_pages(list, config, nullptr);
    best_count = std::min(best_count, cpu_ms() - start);
    start = cpu_ms();
    IndexPageResult index = _make_index_page(612, 792, "May 2026", list, "Board Report", config, nullptr,
                                             "prior_month", "", TODAY, *fonts);
    best_draw = std::min(best_draw, cpu_ms() - start);
    if (index.pages != pages) {
      std::fprintf(stderr, "count %d but %d pages drawn\n", pages, index.pages);
      return 1;
    }
  }
  std::printf("index of %zu entries, %d pages: count %.2f ms, draw %.2f ms\n", list.size(), pages, best_count,
              best_draw);
  return 0;
}
