// The checks every document's PDF passes before a session takes it, however it came: an
// upload, a file chosen on disk, a saved set read back or an older tool's set.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "service/state/sessions.h"

namespace quillmark::service {

// Why the bytes are no usable PDF, or nothing when they open and pass the checks for outside
// PDFs (run on a thread whose stack holds the deepest structure they allow).
std::optional<std::string> pdf_problem(const Bytes& bytes, const std::string& name);

// The page count of bytes that passed pdf_problem and are still held, kept from that check
// so that the page's count of a document just added costs no second parse; nothing for
// other bytes.
std::optional<long long> checked_page_count(const Bytes& bytes);

// "the file is larger than 512 MB, the largest document Quillmark takes."
std::string too_large_text(size_t limit);

// A file's bytes, refused (std::runtime_error with the reason) when it is larger than `limit`
// or cannot be read.
std::string read_document_file(const std::filesystem::path& path, size_t limit);

}  // namespace quillmark::service
