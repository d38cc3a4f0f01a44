/*
 * Paints the tray image pixel by pixel into an RGBA buffer, first the rounded square and then the
 * font's quads over it, and encodes the buffer as PNG in memory.
 */
#include "launcher/tray_icon.h"

#include <array>
#include <cstdint>
#include <vector>

#include <stb_easy_font.h>
#include <stb_image_write.h>

namespace quillmark::launcher {

namespace {

using Pixel = std::array<std::uint8_t, 4>;
constexpr Pixel GREEN = {46, 125, 0, 255};
constexpr Pixel WHITE = {255, 255, 255, 255};

// Whether the pixel's centre lies in the rounded rectangle from (x0, y0) to (x1, y1).
bool in_rounded_rect(double px, double py, double x0, double y0, double x1, double y1, double r) {
  if (px < x0 || px > x1 || py < y0 || py > y1) return false;
  // The nearest point of the rectangle inset by r. Pixel (4, 4) has its centre at (4.5, 4.5) and
  // its nearest point at (16, 16): 11.5² + 11.5² = 264.5 exceeds 12² = 144, so the corner stays
  // transparent.
  double cx = px < x0 + r ? x0 + r : px > x1 - r ? x1 - r : px;
  double cy = py < y0 + r ? y0 + r : py > y1 - r ? y1 - r : py;
  double dx = px - cx, dy = py - cy;
  return dx * dx + dy * dy <= r * r;
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::string make_tray_icon_png() {
  constexpr int N = TRAY_ICON_SIZE;
  std::vector<Pixel> image(N * N, Pixel{0, 0, 0, 0});
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      if (in_rounded_rect(x + 0.5, y + 0.5, 4, 4, 60, 60, 12)) image[y * N + x] = GREEN;
    }
  }

  // The text as the small built-in font draws it: quads of four vertices (x, y, z, colour).
  struct Vertex {
    // stb_easy_font writes 16 bytes per vertex, so these members must keep their sizes and order.
    float x, y, z;
    unsigned char colour[4];
  };
  std::array<Vertex, 4 * 200> quads{};
  char text[] = "QM";
  int count = stb_easy_font_print(26, 22, text, nullptr, quads.data(), sizeof quads);
  for (int q = 0; q < count; ++q) {
    const Vertex* v = &quads[4 * q];
    // Corners 0 and 2 are the quad's top left and bottom right. The end is exclusive, and the
    // bounds checks keep the writes inside the image.
    for (int y = static_cast<int>(v[0].y); y < static_cast<int>(v[2].y) && y < N; ++y) {
      for (int x = static_cast<int>(v[0].x); x < static_cast<int>(v[2].x) && x < N; ++x) {
        if (x >= 0 && y >= 0) image[y * N + x] = WHITE;
      }
    }
  }

  std::string png;
  if (!stbi_write_png_to_func(append_bytes, &png, N, N, 4, image.data(), N * 4)) return "";
  return png;
}

}  // namespace quillmark::launcher
