#include "assembly/thumbnail.h"

#include <algorithm>
#include <cmath>

#include <mupdf/fitz.h>

namespace quillmark::assembly {

namespace {

// One MuPDF context, document and page for one call, released whatever happens.
struct Drawing {
  fz_context* ctx = nullptr;
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_buffer* png = nullptr;

  Drawing() {
    // A small store: a thumbnail needs the fonts and images of one page only.
    ctx = fz_new_context(nullptr, nullptr, 32u << 20);
    if (!ctx) throw std::runtime_error("the PDF renderer could not start");
  }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;
  // The context goes last because every other drop call needs it. Fields not reached before a
  // failure are still null, which MuPDF's drop functions accept.
  ~Drawing() {
    fz_drop_buffer(ctx, png);
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stream);
    fz_drop_context(ctx);
  }
};

// The scale that draws the page `width` pixels wide, or smaller when that picture would
// pass MAX_THUMBNAIL_PIXELS (a page far taller than wide).
float thumbnail_zoom(const fz_rect& bounds, int width) {
  const double page_width = std::max(std::fabs(static_cast<double>(bounds.x1) - bounds.x0), 1.0);
  const double page_height = std::max(std::fabs(static_cast<double>(bounds.y1) - bounds.y0), 1.0);
  double zoom = std::min(width / page_width,
                         std::sqrt(static_cast<double>(MAX_THUMBNAIL_PIXELS) / (page_width * page_height)));
  // The drawing rounds each side up to whole pixels (and a part pixel more at an edge).
  const auto pixels = [&](double z) {
    return (std::ceil(page_width * z) + 1) * (std::ceil(page_height * z) + 1);
  };
  for (int i = 0; i < 50 && pixels(zoom) > static_cast<double>(MAX_THUMBNAIL_PIXELS); ++i) zoom *= 0.99;
  return static_cast<float>(zoom);
}

}  // namespace

Thumbnail render_thumbnail(const std::string& pdf, int page, int width) {
  width = std::clamp(width, kMinThumbnailWidth, kMaxThumbnailWidth);
  Drawing d;
  Thumbnail out;
  bool missing_page = false;
  std::string failure;
  fz_var(missing_page);
  fz_try(d.ctx) {
    fz_register_document_handlers(d.ctx);
    d.stream = fz_open_memory(d.ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
    d.doc = fz_open_document_with_stream(d.ctx, "application/pdf", d.stream);
    out.page_count = fz_count_pages(d.ctx, d.doc);
    if (page < 1 || page > out.page_count) {
      missing_page = true;
    } else {
      d.page = fz_load_page(d.ctx, d.doc, page - 1);
      // The bounds include the page's /Rotate: the picture is the page as it prints.
      const fz_rect bounds = fz_bound_page(d.ctx, d.page);
      const float zoom = thumbnail_zoom(bounds, width);
      d.pixmap = fz_new_pixmap_from_page(d.ctx, d.page, fz_scale(zoom, zoom), fz_device_rgb(d.ctx), 0);
      d.png = fz_new_buffer_from_pixmap_as_png(d.ctx, d.pixmap, fz_default_color_params);
      unsigned char* data = nullptr;
      const size_t size = fz_buffer_storage(d.ctx, d.png, &data);
      out.png.assign(reinterpret_cast<const char*>(data), size);
    }
  }
  fz_catch(d.ctx) { failure = fz_caught_message(d.ctx); }
  if (!failure.empty()) throw std::runtime_error(failure);
  if (missing_page) throw NoSuchPage("This PDF does not contain page " + std::to_string(page) + ".");
  return out;
}

}  // namespace quillmark::assembly
