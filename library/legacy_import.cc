#include "library/legacy_import.h"

#include <cstdio>
#include <system_error>

#include "library/sets_file.h"
#include "platform/text.h"

namespace quillmark::library {

namespace fs = std::filesystem;

namespace {

// Moves one entry (file or folder) to `to`, which must not exist. Falls back to copy and
// delete across file systems; a copy that fails part way is removed again, so the source
// is never lost.
void move_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", from, to, ec);
  try {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Conversion caches compare modification times: a moved file keeps its own.
    if (fs::is_regular_file(fs::symlink_status(from))) {
      fs::last_write_time(to, fs::last_write_time(from));
    } else if (fs::is_directory(fs::symlink_status(from))) {
      for (const auto& entry : fs::recursive_directory_iterator(from)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
      }
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    throw;
  }
  fs::remove_all(from);
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Moves the entries of `old_dir` that `wanted` accepts into `new_dir`, leaving any whose
// name is taken there, and removes `old_dir` when it ends up empty. `moved` counts as it
// goes, so a failure part way still tells what moved.
void move_entries(const fs::path& old_dir, const fs::path& new_dir,
                  bool (*wanted)(const fs::directory_entry&), size_t& moved) {
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(old_dir)) entries.push_back(entry);
  for (const auto& entry : entries) {
    if (!wanted(entry)) continue;
    fs::path target = new_dir / entry.path().filename();
    if (entry_exists(target)) continue;
    move_entry(entry.path(), target);
    ++moved;
  }
  if (fs::is_empty(old_dir)) fs::remove(old_dir);
}

bool any_entry(const fs::directory_entry&) { return true; }
bool folder_entry(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

// The old sets file's sets whose names are not taken join the current sets file.
void import_sets(const fs::path& old_file, const fs::path& sets_file, std::vector<std::string>& lines) {
  try {
    size_t added = merge_old_sets(old_file, sets_file);
    if (added > 0) lines.push_back(std::to_string(added) + " report set definition(s)");
    fs::remove(old_file);
  } catch (const std::exception& e) {
    platform::diagnostic("migrate", std::string("report_sets.json: ") + e.what());
  }
}

}  // namespace

std::vector<std::string> import_old_layout(const fs::path& app_dir, const ImportTargets& targets) {
  std::vector<std::string> lines;
  std::error_code ec;

  const fs::path old_sets = app_dir / "report_sets.json";
  if (entry_exists(old_sets)) import_sets(old_sets, targets.sets_file, lines);

  struct FolderStep {
    const char* name;
    fs::path target;
    bool (*wanted)(const fs::directory_entry&);
    const char* line;
  } steps[] = {
      {"Archive", targets.archive_dir, any_entry, " archive file(s)"},
      {"saved_files", targets.saved_files_dir, folder_entry, " saved file set(s)"},
  };
  for (const auto& step : steps) {
    const fs::path old_dir = app_dir / step.name;
    if (!fs::is_directory(old_dir, ec)) continue;
    size_t moved = 0;
    try {
      move_entries(old_dir, step.target, step.wanted, moved);
    } catch (const std::exception& e) {
      platform::diagnostic("migrate", std::string() + step.name + ": " + e.what());
    }
    // What moved is reported even when a later entry failed: it is no longer where the
    // user left it.
    if (moved > 0) lines.push_back(std::to_string(moved) + step.line);
  }

  rewrite_set_paths(targets.sets_file, app_dir / "saved_files", targets.saved_files_dir);
  return lines;
}

}  // namespace quillmark::library
