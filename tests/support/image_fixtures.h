// Small images for the tests of logos.
#pragma once

#include <string>
#include <vector>

#include <stb_image_write.h>

namespace quillmark::testing {

// A w × h PNG: a dark square on white, opaque.
inline std::string logo_png(int w, int h) {
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = h / 4; y < 3 * h / 4; ++y) {
    for (int x = w / 4; x < 3 * w / 4; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = 20;
    }
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
      },
      &png, w, h, 4, rgba.data(), w * 4);
  return png;
}

}  // namespace quillmark::testing
