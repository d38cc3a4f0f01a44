// The tray icon's image: 64 x 64 pixels, transparent, a green rounded square with "QM".
#pragma once

#include <string>

namespace quillmark::launcher {

inline constexpr int TRAY_ICON_SIZE = 64;

// The image as PNG bytes; empty when it cannot be encoded.
std::string make_tray_icon_png();

}  // namespace quillmark::launcher
