// The page added after a document of odd length for two-sided printing.
#pragma once

#include <string>

namespace quillmark::assembly {

// A complete one-page PDF of the given size (points) with nothing drawn on it.
// Throws std::runtime_error when the drawing library fails.
std::string _make_blank_page(double width = 612.0, double height = 792.0);

}  // namespace quillmark::assembly
