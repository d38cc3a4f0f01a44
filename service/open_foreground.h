// Opening a file in the user's default application for its type, in front of the browser.
#pragma once

#include <string>

#include "platform/desktop.h"

namespace quillmark::service {

// Hands `path` to the opener of `desktop` (the service's Env's) as one argument (no command interpreter sees
// it) and returns without waiting for the application. Throws std::runtime_error with the reason when the
// opener cannot be started or there is no desktop to open it on. Thread-safe.
void _open_foreground(platform::Desktop& desktop, const std::string& path);

}  // namespace quillmark::service
