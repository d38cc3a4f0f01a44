/*
 * Checks PDF bytes and reads document files within a size limit. On success pdf_problem stores the
 * page count in a process-wide table keyed by the buffer's address, and checked_page_count later
 * answers from that table without parsing. The count therefore belongs to one shared buffer: an
 * equal copy of the bytes at another address is not found.
 */
#include "service/requests/document_checks.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "assembly/pdf_inspect.h"
#include "platform/files.h"
#include "platform/stack_thread.h"

namespace quillmark::service {

namespace {

// Page counts of checked bytes, by the bytes' address; the weak pointer tells the same bytes
// from later ones at a reused address, and entries go once their bytes are gone.
class CheckedPageCounts {
 public:
  void keep(const Bytes& bytes, long long pages) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sweeping on each insertion keeps the table from growing with every document ever checked.
    std::erase_if(counts_, [](const auto& entry) { return entry.second.first.expired(); });
    counts_[bytes.get()] = {bytes, pages};
  }
  std::optional<long long> find(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(bytes.get());
    if (it == counts_.end() || it->second.first.lock() != bytes) return std::nullopt;
    return it->second.second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const std::string*, std::pair<std::weak_ptr<const std::string>, long long>> counts_;
};

CheckedPageCounts& checked_counts() {
  // Allocated once and never deleted, so it stays usable while other statics are being destroyed
  // at exit.
  static CheckedPageCounts* counts = new CheckedPageCounts();
  return *counts;
}

}  // namespace

std::optional<std::string> pdf_problem(const Bytes& bytes, const std::string& name) {
  try {
    long long pages = 0;
    platform::run_with_stack([&] { pages = assembly::check_document(bytes, name); });
    if (bytes) checked_counts().keep(bytes, pages);
    return std::nullopt;
  } catch (const std::exception& e) {
    return assembly::pdf_failure_detail(e);
  }
}

std::optional<long long> checked_page_count(const Bytes& bytes) {
  return bytes ? checked_counts().find(bytes) : std::nullopt;
}

std::string too_large_text(size_t limit) {
  // Limits from 1 MB up are shown in whole megabytes, rounded down: 1572864 reads as "1 MB", while
  // 1000000 reads as "1000000 bytes".
  std::string size =
      limit >= (size_t{1} << 20) ? std::to_string(limit >> 20) + " MB" : std::to_string(limit) + " bytes";
  return "the file is larger than " + size + ", the largest document Quillmark takes.";
}

std::string read_document_file(const std::filesystem::path& path, size_t limit) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) throw std::runtime_error(ec.message());
  // Tested before the read, so that a file found too large is refused without being loaded into
  // memory.
  if (size > limit) throw std::runtime_error(too_large_text(limit));
  auto data = platform::read_file(path);
  if (!data) throw std::runtime_error("the file could not be read.");
  return std::move(*data);
}

}  // namespace quillmark::service
