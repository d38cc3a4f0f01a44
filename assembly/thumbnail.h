// Small pictures of a document's pages for the report builder, drawn by MuPDF as the
// pages will print: the page's own rotation applied, so a landscape or turned page shows
// sideways where it will be sideways.
#pragma once

#include <stdexcept>
#include <string>

namespace quillmark::assembly {

// The limits of a thumbnail's width in pixels: enough for a larger view, never a full
// rendering at print resolution.
inline constexpr int kMinThumbnailWidth = 16;
inline constexpr int kMaxThumbnailWidth = 800;
// The most pixels one thumbnail has (8 MB as RGB): an A4 page 800 pixels wide has 0.9
// million; a page far taller than wide is drawn narrower instead of millions of pixels tall.
inline constexpr long long MAX_THUMBNAIL_PIXELS = 2'000'000;

// The page asked for is not in the document.
class NoSuchPage : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

struct Thumbnail {
  std::string png;
  int page_count = 0;  // of the whole document
};

// Page `page` (from 1) of the PDF `pdf`, `width` pixels wide (within the limits above; less
// when the picture would have more than MAX_THUMBNAIL_PIXELS), as PNG. Only that page is read and drawn,
// however long the document. Throws NoSuchPage, or std::runtime_error when the PDF cannot be read.
Thumbnail render_thumbnail(const std::string& pdf, int page, int width);

}  // namespace quillmark::assembly
