// Small PDFs made in memory for tests, and readers that check what a PDF really holds.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QPDF;

namespace quillmark::testing {

struct PageSpec {
  double width = 612;  // US Letter by default
  double height = 792;
  std::optional<int> rotate;  // a /Rotate entry on the page
  std::string text;           // drawn in Helvetica 24 pt near the lower left; "" for none
};

// A PDF whose pages are as given. `info_title` sets /Info /Title when not empty.
std::string make_pdf(const std::vector<PageSpec>& pages, const std::string& info_title = "");

// The document saved to memory with a fixed id, so equal documents give equal bytes.
std::string save_pdf(QPDF& pdf);

// A PDF of n Letter pages whose texts are "{label} page 1" ... "{label} page n".
std::string make_text_pdf(int pages, const std::string& label = "Doc");

// Number of pages (QPDF); throws when the bytes do not open.
int pdf_page_count(const std::string& pdf, const std::string& password = "");

// The pixel sizes of the images the pages draw, directly or through their forms.
std::vector<std::pair<int, int>> pdf_image_sizes(const std::string& pdf);

// The plain text of every page (MuPDF), one string per page.
std::vector<std::string> pdf_page_texts(const std::string& pdf, const std::string& password = "");

// Each page's (width, height) as shown, in points (MuPDF: rotation applied).
std::vector<std::pair<double, double>> pdf_page_sizes(const std::string& pdf);

// A word found on a page with its box in PDF user space (origin lower left).
struct PlacedText {
  std::string text;
  double x0, y0, x1, y1;
  double baseline = 0;  // y of the first character's origin
};
// The lines of text on page `index` (0-based) with their boxes (MuPDF).
std::vector<PlacedText> pdf_page_lines(const std::string& pdf, int index, const std::string& password = "");

// Renders page `index` at `dpi` to 8-bit grey pixels (MuPDF); width and height set.
std::vector<unsigned char> render_page_grey(const std::string& pdf, int index, int dpi, int* width,
                                            int* height);

}  // namespace quillmark::testing
