/*
 * Holds the process's one current desktop, building the system desktop on first use unless
 * set_desktop has supplied another.
 */
#include "platform/desktop.h"

#include <atomic>
#include <mutex>

namespace quillmark::platform {

namespace {
std::mutex desktop_mutex;
std::shared_ptr<Desktop> current_desktop;  // guarded by desktop_mutex
}  // namespace

Desktop& desktop() {
  std::lock_guard<std::mutex> lock(desktop_mutex);
  if (!current_desktop) current_desktop = make_system_desktop();
  return *current_desktop;
}

// After a null replacement, the next desktop() call builds the system desktop again.
void set_desktop(std::shared_ptr<Desktop> replacement) {
  std::lock_guard<std::mutex> lock(desktop_mutex);
  current_desktop = std::move(replacement);
}

}  // namespace quillmark::platform
