#include "service/open_foreground.h"

namespace quillmark::service {

bool _open_foreground(platform::Desktop& desktop, const std::string& path, std::string* error) {
  std::string reason;
  if (desktop.open_path(path, &reason)) return true;
  if (error) *error = reason.empty() ? "The file could not be opened: " + path : reason;
  return false;
}

}  // namespace quillmark::service
