/*
 * Passes a path to the desktop's opener and rethrows failures as std::runtime_error, naming the
 * path when the reason is empty.
 */
#include "service/open_foreground.h"

#include <stdexcept>

namespace quillmark::service {

void _open_foreground(platform::Desktop& desktop, const std::string& path) {
  try {
    desktop.open_path(path);
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    throw std::runtime_error(reason.empty() ? "The file could not be opened: " + path : reason);
  }
}

}  // namespace quillmark::service
