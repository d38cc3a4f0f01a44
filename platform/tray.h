// The tray icon of the desktop host: an icon with a small menu, shown while the host runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmark::platform {

struct TrayMenuItem {
  std::string label;             // empty: a separator
  std::function<void()> action;  // runs on the thread that runs the tray
  bool is_default = false;       // also run by the desktop's "activate" gesture on the icon
};

struct TrayIcon {
  std::string name;                   // "Quillmark"
  std::string tooltip;                // shown where the desktop shows a title
  std::string png;                    // the icon image, PNG bytes
  std::filesystem::path icon_folder;  // where the image is written for the desktop to read
  std::vector<TrayMenuItem> menu;
};

// Shows the icon and runs the desktop's event loop on the calling thread until an action
// calls quit_tray(); then removes the icon and returns true. Returns false at once,
// showing nothing, when this session offers no tray (no graphical display, or the
// indicator library is not installed): the program must run without one. The libraries
// are loaded only here, so a machine without a desktop never needs them.
bool run_tray(const TrayIcon& icon);

// Ends run_tray(). Only from a menu action (the tray's thread).
void quit_tray();

// Whether the indicator and toolkit libraries can be loaded with every function the tray
// uses, without opening a display (for a diagnostic and for tests).
bool tray_library_available();

}  // namespace quillmark::platform
