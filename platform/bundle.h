// The front-end files the service renders and serves (templates/, brand/ and docs.html),
// by their names relative to the bundle folder ("templates/setup.html", "brand/logo.svg").
//
// They are compiled into the executable, so a copy of it alone still serves its pages; a
// bundle folder on disk (a development tree, a folder laid out beside the executable) is
// read first, so that edited pages show without a rebuild.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmark::platform {

struct BundleFile {
  std::string_view name;
  std::string_view data;
};

// The files compiled in, made at build time from the tree's own files. Lives as long as the
// program.
std::span<const BundleFile> built_in_bundle();

class Bundle {
 public:
  // `folder` is read first (none when empty); `built_in` answers what it does not hold and
  // must outlive the bundle.
  Bundle(std::filesystem::path folder, std::span<const BundleFile> built_in);

  // The file's content, or nothing when neither the folder nor the built-in files hold it.
  // A name that leaves the folder (absolute, "..", a link pointing out) or that is not a
  // regular file gives nothing.
  std::optional<std::string> read(const std::string& name) const;

  // The folder read first; empty when the built-in files are all there is.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::span<const BundleFile> built_in_;
};

// The running program's: bundle_dir() over the built-in files.
Bundle program_bundle();

}  // namespace quillmark::platform
