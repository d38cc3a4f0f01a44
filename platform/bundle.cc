#include "platform/bundle.h"

#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

namespace {

// `relative` inside `root` only when the result stays inside it: no absolute path, no
// "..", no symbolic link leading out.
std::optional<fs::path> join_inside(const fs::path& root, const std::string& relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
  const fs::path rel(relative);
  if (rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path full = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  const fs::path inside = full.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return full;
}

}  // namespace

Bundle::Bundle(fs::path folder, std::span<const BundleFile> built_in)
    : folder_(std::move(folder)), built_in_(built_in) {}

std::optional<std::string> Bundle::read(const std::string& name) const {
  if (!folder_.empty()) {
    if (auto full = join_inside(folder_, name)) {
      std::error_code ec;
      if (fs::is_regular_file(*full, ec)) {
        if (auto text = read_file(*full)) return text;
      }
    }
  }
  // Built-in names are exact: "a/../b" or "/etc/x" simply match none of them.
  for (const BundleFile& file : built_in_) {
    if (file.name == name) return std::string(file.data);
  }
  return std::nullopt;
}

Bundle program_bundle() { return Bundle(bundle_dir(), built_in_bundle()); }

}  // namespace quillmark::platform
