// The page-selection grammar: "1-3, 5, 8+" picks pages of one document.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quillmark::assembly {

// A selection the grammar refuses; what() is the message the user sees.
class PageSelectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 0-based indices that `selection` picks from a document of `page_count` pages, in
// ascending order without duplicates. Empty or blank: every page. Segments are split at
// commas and trimmed; each is n, n+ or a-b with no blanks inside.
std::vector<int> _parse_page_selection(const std::string& selection, int page_count);

}  // namespace quillmark::assembly
