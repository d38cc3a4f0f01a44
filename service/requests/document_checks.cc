#include "service/requests/document_checks.h"

#include <stdexcept>
#include <system_error>

#include "assembly/pdf_inspect.h"
#include "platform/files.h"
#include "platform/stack_thread.h"

namespace quillmark::service {

std::optional<std::string> pdf_problem(const Bytes& bytes, const std::string& name) {
  try {
    platform::run_with_stack([&] { assembly::check_document(bytes, name); });
    return std::nullopt;
  } catch (const std::exception& e) {
    return assembly::pdf_failure_detail(e);
  }
}

std::string too_large_text(size_t limit) {
  std::string size =
      limit >= (size_t{1} << 20) ? std::to_string(limit >> 20) + " MB" : std::to_string(limit) + " bytes";
  return "the file is larger than " + size + ", the largest document Quillmark takes.";
}

std::string read_document_file(const std::filesystem::path& path, size_t limit) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) throw std::runtime_error(ec.message());
  if (size > limit) throw std::runtime_error(too_large_text(limit));
  auto data = platform::read_file(path);
  if (!data) throw std::runtime_error("the file could not be read.");
  return std::move(*data);
}

}  // namespace quillmark::service
