/*
 * Reads and merges the settings file, and sets up the base folder that holds reports, archive and
 * saved sets. start_up adopts the folder the settings name, while complete_setup adopts a new one,
 * moves data from the application folder into it and only then records it in the settings. Both
 * fill paths_ first, because the later steps fetch it through require_paths. setup_mutex_ lets one
 * setup run at a time; paths_mutex_ guards just the swap and copy of paths_, so readers do not
 * wait for a whole migration.
 */
#include "service/config.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <system_error>

#include "builds/build_info.h"
#include "platform/files.h"
#include "platform/json_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/text_case.h"
#include "service/http_util.h"

namespace quillmark::service {

namespace fs = std::filesystem;

namespace {

using platform::diagnostic;
using platform::text_member;

// Moves one entry (file or folder) to `to`, which must not exist. Falls back to copy and
// delete across file systems; a copy that fails part way is removed again, so the source
// is never lost.
void move_entry(const fs::path& from, const fs::path& to) {
  // A rename keeps times and contents and needs no second copy, so it is tried first. Only a
  // cross-device error leads to the copy; any other error throws with the source untouched.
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
        // Links are skipped because setting a time through a link would change the file it points
        // to.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
      }
    }
  } catch (...) {
    // The clean-up uses an error code so that the exception rethrown is the one that stopped the
    // copy.
    std::error_code ignored;
    fs::remove_all(to, ignored);
    throw;
  }
  // Reached only once the copy is complete. It stands outside the try, so a failed deletion leaves
  // the finished copy in place.
  fs::remove_all(from);
}

// Looks at the entry itself and not at a link's target, so a dangling link still counts as taking
// its name.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Moves the entries of `old_dir` that `wanted` accepts into `new_dir`, leaving any whose
// name is taken there, and removes `old_dir` when it ends up empty. `moved` counts as it
// goes, so a failure part way still tells what moved.
void move_entries(const fs::path& old_dir, const fs::path& new_dir,
                  bool (*wanted)(const fs::directory_entry&), size_t& moved) {
  // The listing is taken in full first, because a directory iterator gives no guarantee about
  // entries removed while it runs.
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(old_dir)) entries.push_back(entry);
  for (const auto& entry : entries) {
    if (!wanted(entry)) continue;
    fs::path target = new_dir / entry.path().filename();
    // A rename can replace an existing file, so a taken name is left in the old folder, which then
    // is not empty and stays.
    if (entry_exists(target)) continue;
    move_entry(entry.path(), target);
    ++moved;
  }
  if (fs::is_empty(old_dir)) fs::remove(old_dir);
}

// Splits a stored path at both kinds of slash, dropping empty parts.
std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// A set's name as compared with others: lower case. A set without a text name cannot be
// compared, which stops the migration of sets.
std::string lower_name(const json& set, bool absent_is_empty) {
  if (!set.is_object()) throw std::runtime_error("a saved set is not an object");
  auto it = set.find("name");
  if (it == set.end() && absent_is_empty) return "";
  if (it == set.end()) throw std::runtime_error("a saved set has no 'name'");
  if (!it->is_string()) throw std::runtime_error("a saved set's 'name' is not text");
  return platform::lower_text(it->get<std::string>());
}

// Step 1 of the migration: sets of the old sets file whose names are not taken join the
// current sets file.
void migrate_sets(const fs::path& old_file, const fs::path& sets_file, std::vector<std::string>& lines) {
  auto text = platform::read_file(old_file);
  if (!text) throw std::runtime_error("cannot read " + old_file.string());
  json old_sets = json::parse(*text);
  if (old_sets.is_array() && !old_sets.empty()) {
    // Held from the read to the write, so that no other holder of this lock can change the list in
    // between and have its change overwritten.
    platform::JsonFileLock lock(sets_file);
    json current = platform::read_json_file(sets_file).value_or(json::array());
    if (!current.is_array()) throw std::runtime_error(sets_file.string() + " does not hold a list");
    std::set<std::string> names;
    // A current set without a text name throws here, before anything is written or the old file is
    // removed.
    for (const auto& set : current) names.insert(lower_name(set, false));
    size_t added = 0;
    for (const auto& set : old_sets) {
      if (!set.is_object()) continue;
      // Each name once: two old sets differing only in letter case would make loading
      // by name ambiguous.
      if (!names.insert(lower_name(set, true)).second) continue;
      current.push_back(set);
      ++added;
    }
    if (added > 0) {
      std::vector<std::pair<std::string, json>> keyed;
      // std::move is only a cast here: the set is moved while the pair is built, after lower_name
      // has returned its key.
      for (auto& set : current) keyed.emplace_back(lower_name(set, true), std::move(set));
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      json sorted = json::array();
      for (auto& [name, set] : keyed) sorted.push_back(std::move(set));
      platform::write_json_file(sets_file, sorted);
      lines.push_back(std::to_string(added) + " report set definition(s)");
    }
  }
  // Not reached after an exception, so a failed merge keeps the old file for another try. Sets
  // already merged by then are skipped by name.
  fs::remove(old_file);
}

bool any_entry(const fs::directory_entry&) { return true; }
// Accepts folders only: loose files in the old saved_files folder stay there, and so does that
// folder.
bool folder_entry(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

}  // namespace

std::optional<std::string> repath_under(const std::string& path, const fs::path& old_root,
                                        const fs::path& new_root) {
  if (path.empty()) return std::nullopt;
  std::string root = old_root.string();
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  if (root.empty()) return std::nullopt;
  // The added separator keeps a sibling such as saved_files2 from matching saved_files; the root
  // itself does not match either.
  if (platform::folded_path(path).rfind(platform::folded_path(root) + "\\", 0) != 0) return std::nullopt;
  // The relative part is cut by parts, not by bytes: lower case can change a text's
  // length in UTF-8.
  std::vector<std::string> parts = path_parts(path);
  fs::path result = new_root;
  for (size_t i = path_parts(root).size(); i < parts.size(); ++i) result /= parts[i];
  return result.string();
}

Config::Config(fs::path conf_file, fs::path app_dir)
    : conf_file_(std::move(conf_file)), app_dir_(app_dir.empty() ? builds::APP_DIR() : std::move(app_dir)) {}

fs::path Config::default_conf_file() { return default_conf_file(builds::APP_DIR()); }

// Outside a development run the application folder is only the fallback, for when no per-user data
// folder is known.
fs::path Config::default_conf_file(const fs::path& app_dir) {
  if (platform::is_development_run()) return app_dir / "settings.json";
  fs::path parent = platform::local_app_data();
  if (parent.empty()) parent = app_dir;
  return parent / "Quillmark" / "settings.json";
}

// Nothing is cached: the getters below read the file at each call, so a saved change shows at the
// next one.
json Config::_load_conf() const {
  auto conf = platform::read_json_file(conf_file_);
  return conf && conf->is_object() ? std::move(*conf) : json::object();
}

void Config::_save_conf(const json& updates) {
  std::error_code ec;
  fs::create_directories(conf_file_.parent_path(), ec);
  platform::update_json_file(conf_file_, [&](json& conf) {
    if (!conf.is_object()) conf = json::object();
    // Only the given keys are replaced. A settings file that holds something other than an object
    // starts again from {}.
    for (auto it = updates.begin(); it != updates.end(); ++it) conf[it.key()] = it.value();
    return true;
  });
}

// The error code makes a folder that cannot be examined count as not set instead of throwing.
std::optional<std::string> Config::_get_base_dir() const {
  std::string base = trim(text_member(_load_conf(), "base_dir", ""));
  std::error_code ec;
  if (base.empty() || !fs::is_directory(base, ec)) return std::nullopt;
  return base;
}

// Call after _init_paths: the publish path comes from paths_, and is stored as empty text when no
// paths are set.
void Config::_save_base_dir(const std::string& base_dir) {
  auto paths = data_paths();
  json updates = json::object();
  updates["base_dir"] = base_dir;
  updates["default_publish_path"] = paths ? paths->REPORTS_DIR.string() : std::string();
  _save_conf(updates);
}

std::string Config::_default_publish_path() const {
  return text_member(_load_conf(), "default_publish_path", "");
}

std::string Config::_default_report_period() const {
  return text_member(_load_conf(), "default_report_period", DEFAULT_REPORT_PERIOD);
}

// Empty text and "default" both mean the configured period; any other key is passed on unchecked.
std::string Config::_resolve_report_period(const std::string& period_key) const {
  if (period_key.empty() || period_key == "default") return _default_report_period();
  return period_key;
}

std::string Config::get_last_folder() const { return text_member(_load_conf(), "last_folder", ""); }

void Config::set_last_folder(const std::string& path) { _save_conf({{"last_folder", path}}); }

// Returns a copy made under the shared lock, so a caller keeps one consistent set of paths even if
// a setup replaces them meanwhile.
std::optional<DataPaths> Config::data_paths() const {
  std::shared_lock lock(paths_mutex_);
  return paths_;
}

bool Config::has_base_folder() const {
  auto paths = data_paths();
  std::error_code ec;
  return paths && fs::is_directory(paths->BASE_DIR, ec);
}

DataPaths Config::require_paths() const {
  auto paths = data_paths();
  if (!paths) throw std::logic_error("no base folder is set");
  return *paths;
}

// Only works out the paths and creates nothing on disk. They are filled in locally and swapped in
// whole, so no reader sees a mix of two base folders.
void Config::_init_paths(const fs::path& base_dir) {
  DataPaths paths;
  paths.BASE_DIR = base_dir;
  paths.REPORTS_DIR = base_dir / "Reports";
  paths.ARCHIVE_DIR = base_dir / "Archive";
  paths.ARCHIVE_INDEX = paths.ARCHIVE_DIR / "index.json";
  paths.SETS_DIR = base_dir / "Sets";
  paths.SETS_FILE = paths.SETS_DIR / "report_sets.json";
  paths.SAVED_FILES_DIR = paths.SETS_DIR / "saved_files";
  std::unique_lock lock(paths_mutex_);
  paths_ = std::move(paths);
}

// Can be run on an existing base folder: folders already there are kept, and a sets file that
// parses is left as it is.
void Config::_ensure_structure() const {
  const DataPaths paths = require_paths();
  for (const fs::path& dir : {paths.REPORTS_DIR, paths.ARCHIVE_DIR, paths.SETS_DIR, paths.SAVED_FILES_DIR}) {
    fs::create_directories(dir);
  }
  platform::JsonFileLock lock(paths.SETS_FILE);
  if (entry_exists(paths.SETS_FILE)) {
    auto text = platform::read_file(paths.SETS_FILE);
    // A file that exists but cannot be read stops the setup, as writing the empty list would wipe
    // its sets.
    if (!text) throw std::runtime_error("cannot read " + paths.SETS_FILE.string());
    if (json::accept(*text)) return;
  }
  platform::write_json_file(paths.SETS_FILE, json::array());
}

// Each step catches its own failure, so one that fails does not hold back the others. The returned
// lines tell what was moved, for example "3 archive file(s)".
std::vector<std::string> Config::_migrate_old_data() const {
  const DataPaths paths = require_paths();
  std::vector<std::string> lines;
  std::error_code ec;

  const fs::path old_sets = app_dir_ / "report_sets.json";
  if (entry_exists(old_sets)) {
    try {
      migrate_sets(old_sets, paths.SETS_FILE, lines);
    } catch (const std::exception& e) {
      diagnostic("migrate", std::string("report_sets.json: ") + e.what());
    }
  }

  struct FolderStep {
    const char* name;
    fs::path target;
    bool (*wanted)(const fs::directory_entry&);
    const char* line;
  } steps[] = {
      {"Archive", paths.ARCHIVE_DIR, any_entry, " archive file(s)"},
      {"saved_files", paths.SAVED_FILES_DIR, folder_entry, " saved file set(s)"},
  };
  for (const auto& step : steps) {
    const fs::path old_dir = app_dir_ / step.name;
    if (!fs::is_directory(old_dir, ec)) continue;
    size_t moved = 0;
    try {
      move_entries(old_dir, step.target, step.wanted, moved);
    } catch (const std::exception& e) {
      diagnostic("migrate", std::string(step.name) + ": " + e.what());
    }
    // What moved is reported even when a later entry failed: it is no longer where the
    // user left it.
    if (moved > 0) lines.push_back(std::to_string(moved) + step.line);
  }

  // Comes last, since the sets merged above may still name files in the old saved_files folder.
  _rewrite_set_paths(app_dir_ / "saved_files");
  return lines;
}

// Points the document and logo paths of the stored sets at the new saved files folder. Failures
// are only written down, so they do not stop a start or a setup.
void Config::_rewrite_set_paths(const fs::path& old_saved_root) const {
  const DataPaths paths = require_paths();
  try {
    platform::JsonFileLock lock(paths.SETS_FILE);
    if (!entry_exists(paths.SETS_FILE)) return;
    auto text = platform::read_file(paths.SETS_FILE);
    if (!text) throw std::runtime_error("cannot read " + paths.SETS_FILE.string());
    json sets = json::parse(*text);
    if (!sets.is_array()) throw std::runtime_error(paths.SETS_FILE.string() + " does not hold a list");
    bool changed = false;
    auto repath = [&](json& holder, const char* key) {
      auto it = holder.find(key);
      if (it == holder.end() || !it->is_string()) return;
      if (auto moved = repath_under(it->get<std::string>(), old_saved_root, paths.SAVED_FILES_DIR)) {
        *it = *moved;
        changed = true;
      }
    };
    for (auto& set : sets) {
      if (!set.is_object()) continue;
      auto files = set.find("files");
      if (files != set.end() && files->is_array()) {
        for (auto& file : *files) {
          if (file.is_object()) repath(file, "path");
        }
      }
      auto title = set.find("title_config");
      if (title != set.end() && title->is_object()) repath(*title, "logo_path");
    }
    // Without a changed path the file is not rewritten, which is the usual case when start_up
    // repeats this step.
    if (!changed) return;
    platform::write_json_file(paths.SETS_FILE, sets);
    diagnostic("migrate", "Updated file paths in " + paths.SETS_FILE.string());
  } catch (const std::exception& e) {
    diagnostic("migrate", std::string("_rewrite_set_paths: ") + e.what());
  }
}

void Config::start_up() {
  std::lock_guard<std::mutex> setup(setup_mutex_);
  if (!conf_file_.parent_path().empty()) fs::create_directories(conf_file_.parent_path());
  auto base = _get_base_dir();
  // Without a usable base folder paths_ stays unset, and require_paths throws until complete_setup
  // has run.
  if (!base) return;
  _init_paths(*base);
  _ensure_structure();
  _rewrite_set_paths(app_dir_ / "saved_files");
}

std::vector<std::string> Config::complete_setup(const std::string& base_dir) {
  std::lock_guard<std::mutex> setup(setup_mutex_);
  // Kept for the catch below, because _ensure_structure needs the new paths in place before it is
  // known to succeed.
  const std::optional<DataPaths> earlier = data_paths();
  _init_paths(base_dir);
  try {
    _ensure_structure();
  } catch (...) {
    // A setup that failed must not leave the running service writing into a folder the
    // settings do not name.
    std::unique_lock lock(paths_mutex_);
    paths_ = earlier;
    throw;
  }
  std::vector<std::string> lines = _migrate_old_data();
  // Saved last, so that an exception in an earlier step leaves the settings naming the previous
  // folder.
  _save_base_dir(base_dir);
  return lines;
}

}  // namespace quillmark::service
