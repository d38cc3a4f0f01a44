// The Linux desktop: zenity for the file, folder, save and message dialogs, yad for the
// font dialog, xdg-open as the opener. Exposed for tests that build one with a short
// dialog time-out; platform::system_env() uses make_system_desktop().
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace quillmark::platform {

// How long a dialog may stay open before it is killed and the request fails.
inline constexpr std::chrono::seconds DIALOG_TIMEOUT{300};

struct LinuxDesktopOptions {
  std::chrono::milliseconds dialog_timeout = DIALOG_TIMEOUT;
};

// The programs are looked up at every call: QUILLMARK_ZENITY, QUILLMARK_YAD and
// QUILLMARK_OPENER name replacements for zenity, yad and xdg-open (test aids), otherwise
// they are found on PATH. Without DISPLAY or WAYLAND_DISPLAY every dialog is unavailable;
// the opener is still asked.
std::shared_ptr<Desktop> make_linux_desktop(LinuxDesktopOptions options = {});

namespace detail {

// The font yad reports, as "family|style|size" (its separate output) or as a Pango font
// description ("DejaVu Sans Bold Oblique 12"). Nothing when it cannot be read.
std::optional<FontRequest> parse_yad_font(const std::string& output);

// The Pango description that starts yad at a font: "Family, Bold Italic 14".
std::string pango_font_description(const FontRequest& font);

}  // namespace detail

}  // namespace quillmark::platform
