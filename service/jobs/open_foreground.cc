/*
 * Opens files through the desktop and rethrows a std::exception as a std::runtime_error that
 * carries a readable reason; PDF bytes are written to a temporary file first.
 */
#include "service/jobs/open_foreground.h"

#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace quillmark::service {

void _open_foreground(platform::Desktop& desktop, const std::string& path) {
  try {
    desktop.open_path(path);
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    throw std::runtime_error(reason.empty() ? "The file could not be opened: " + path : reason);
  }
}

std::filesystem::path open_temporary_pdf(platform::Desktop& desktop, const std::string& pdf,
                                         const std::string& prefix) {
  std::filesystem::path file;
  try {
    file = platform::make_temp_file(platform::temp_dir(), prefix, ".pdf");
    platform::write_file_atomic(file, pdf);
  } catch (const std::exception& e) {
    std::error_code ec;
    // The path is still empty when creating the file failed; the error_code form keeps a failed
    // removal from replacing the write's error.
    if (!file.empty()) std::filesystem::remove(file, ec);
    throw std::runtime_error(std::string("The PDF could not be written: ") + e.what());
  }
  _open_foreground(desktop, file.string());
  return file;
}

}  // namespace quillmark::service
