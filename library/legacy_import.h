// The move of the data that an older layout kept in the application folder
// (report_sets.json, Archive/, saved_files/) into the user's data tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmark::library {

// Where the older layout's data goes.
struct ImportTargets {
  std::filesystem::path sets_file;
  std::filesystem::path archive_dir;
  std::filesystem::path saved_files_dir;
};

// Moves the sets, archive and set folders of `app_dir` into the targets, never over an
// existing entry, and re-paths the moved documents in the sets file. Returns one line per
// kind of data moved; failures are printed as "[migrate]" lines, step by step, and never
// thrown.
std::vector<std::string> import_old_layout(const std::filesystem::path& app_dir,
                                           const ImportTargets& targets);

}  // namespace quillmark::library
