// Opening a file in the user's default application for its type, in front of the browser.
#pragma once

#include <string>

namespace quillmark::service {

// Hands `path` to the desktop's opener as one argument (no command interpreter sees it)
// and returns without waiting for the application. Throws std::runtime_error with the
// reason when the opener cannot be started or there is no desktop to open it on.
// Thread-safe.
void _open_foreground(const std::string& path);

}  // namespace quillmark::service
