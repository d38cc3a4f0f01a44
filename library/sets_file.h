// The sets file (Sets/report_sets.json): a JSON list of saved report sets, each an object
// with a `name`, its `files` (each with a `path`) and a `title_config` (with a
// `logo_path`). Everything here reads and writes it under its lock
// (platform/json_file.h); members nobody here knows are kept as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmark::library {

// Replaces a sets file that does not parse with [] (and makes a missing one). A file that
// parses is left alone, whatever its shape. Throws when it cannot be read or written.
void ensure_sets_file(const std::filesystem::path& sets_file);

// Adds the sets of `old_file` whose names (compared in lower case) are not taken in
// `sets_file`, sorted by lower-cased name, then removes `old_file`. Returns how many were
// added. Throws when either file cannot be read or does not hold what a sets file holds;
// `sets_file` is then left as it was.
size_t merge_old_sets(const std::filesystem::path& old_file, const std::filesystem::path& sets_file);

// Re-points every document and logo path of `sets_file` that lies inside `old_saved_root`
// (letter case and slash direction ignored) at the same place under `saved_files_dir`.
// Failures are printed as "[migrate]" lines and leave the file as it was.
void rewrite_set_paths(const std::filesystem::path& sets_file, const std::filesystem::path& old_saved_root,
                       const std::filesystem::path& saved_files_dir);

// The stored form of a sets-file path after a move: `path` re-pointed from inside
// `old_root` to the same place under `new_root`, or nothing when it does not lie inside
// `old_root`. Inside means that its lower-cased form with every "/" made "\" begins with
// old_root's form followed by "\": a sibling folder whose name merely begins with the
// same letters is not inside.
std::optional<std::string> repath_under(const std::string& path, const std::filesystem::path& old_root,
                                        const std::filesystem::path& new_root);

}  // namespace quillmark::library
