#include "service/open_foreground.h"

#include <stdexcept>

#include "platform/desktop.h"

namespace quillmark::service {

void _open_foreground(const std::string& path) {
  try {
    platform::desktop().open_path(path);
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    throw std::runtime_error(reason.empty() ? "The file could not be opened: " + path : reason);
  }
}

}  // namespace quillmark::service
