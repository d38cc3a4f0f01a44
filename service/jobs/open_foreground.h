// Opening a file in the user's default application for its type, in front of the browser.
#pragma once

#include <filesystem>
#include <string>

#include "platform/desktop.h"

namespace quillmark::service {

// Hands `path` to the opener of `desktop` (the service's Env's) as one argument (no command interpreter sees
// it) and returns without waiting for the application. Throws std::runtime_error with the reason when the
// opener cannot be started or there is no desktop to open it on. Thread-safe.
void _open_foreground(platform::Desktop& desktop, const std::string& path);

// Writes `pdf` to a new file of the temporary folder named `{prefix}….pdf` (left in place
// for the viewer) and opens it as _open_foreground does; returns the file. Throws
// std::runtime_error with the reason when it cannot be written (no file is left then) or
// opened.
std::filesystem::path open_temporary_pdf(platform::Desktop& desktop, const std::string& pdf,
                                         const std::string& prefix);

}  // namespace quillmark::service
