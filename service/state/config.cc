/*
 * Reads and updates the settings file and holds the paths of the user's data tree, which the rest
 * of the service takes as copies. Each getter loads the file again, while each setter goes through
 * one merge-and-write step, so no settings are held in memory. The paths are the only mutable
 * state kept here: they must be set before the tree is created, older data moved or saved sets
 * re-pathed, since those steps fetch them and throw without them. Start-up and first-run setup run
 * that sequence under one mutex, and a second, briefly held lock guards the paths themselves.
 */
#include "service/state/config.h"

#include <stdexcept>
#include <system_error>

#include "analysis/api_key.h"
#include "builds/build_info.h"
#include "library/legacy_import.h"
#include "library/sets_file.h"
#include "platform/json_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/http/http_util.h"

namespace quillmark::service {

namespace fs = std::filesystem;

bool truth_value(const json& value) { return platform::truthy(value); }

bool keep_host_alive_in(const json& settings) { return platform::truthy_member(settings, "keep_host_alive"); }

Config::Config(fs::path conf_file, fs::path app_dir, platform::Env* env)
    : conf_file_(std::move(conf_file)),
      app_dir_(app_dir.empty() ? builds::APP_DIR() : std::move(app_dir)),
      env_(env ? *env : platform::system_env()) {}

fs::path Config::default_conf_file() { return default_conf_file(builds::APP_DIR()); }

fs::path Config::default_conf_file(const fs::path& app_dir) {
  if (platform::is_development_run()) return app_dir / "settings.json";
  fs::path parent = platform::local_app_data();
  if (parent.empty()) parent = app_dir;
  return parent / "Quillmark" / "settings.json";
}

json Config::_load_conf() const {
  auto conf = platform::read_json_file(conf_file_);
  return conf && conf->is_object() ? std::move(*conf) : json::object();
}

void Config::_save_conf(const json& updates) {
  std::error_code ec;
  // The error code is dropped on purpose: if the folder is really missing, the write below fails
  // and reports it.
  fs::create_directories(conf_file_.parent_path(), ec);
  platform::update_json_file(
      conf_file_,
      [&](json& conf) {
        // A root that is an array or a plain value cannot take named keys, so it is replaced by an
        // empty object first.
        if (!conf.is_object()) conf = json::object();
        // The merge is one level deep: a nested object in `updates` replaces the stored one whole,
        // and keys not named stay as they are.
        for (auto it = updates.begin(); it != updates.end(); ++it) conf[it.key()] = it.value();
        try {
          // Runs after the merge, so it works on the settings as they are about to be written,
          // including a key that came in with `updates`.
          analysis::reseal_api_key(conf, env_.key_store());
        } catch (const std::exception& e) {
          // The clear key is gone from `conf` all the same; the write the caller asked for
          // still happens.
          platform::diagnostic("warn", std::string("the stored API key could not be sealed: ") + e.what());
        }
        return true;
      },
      platform::FileAccess::owner_only);  // it holds the analysis service's key
}

std::optional<std::string> Config::_get_base_dir() const {
  std::string base = trim(platform::text_member(_load_conf(), "base_dir", ""));
  std::error_code ec;
  // The error-code overload keeps an unreachable folder from throwing; it counts as no base
  // folder, just like an empty setting.
  if (base.empty() || !fs::is_directory(base, ec)) return std::nullopt;
  return base;
}

void Config::_save_base_dir(const std::string& base_dir) {
  // The publish path comes from the paths in force, not from the argument, so `_init_paths` must
  // already have run for the same folder.
  auto paths = data_paths();
  json updates = json::object();
  updates["base_dir"] = base_dir;
  updates["default_publish_path"] = paths ? paths->REPORTS_DIR.string() : std::string();
  _save_conf(updates);
}

std::string Config::_default_publish_path() const {
  return platform::text_member(_load_conf(), "default_publish_path", "");
}

std::string Config::_default_report_period() const {
  return platform::text_member(_load_conf(), "default_report_period", DEFAULT_REPORT_PERIOD);
}

std::string Config::_resolve_report_period(const std::string& period_key) const {
  if (period_key.empty() || period_key == "default") return _default_report_period();
  return period_key;
}

std::string Config::get_last_folder() const { return platform::text_member(_load_conf(), "last_folder", ""); }

void Config::set_last_folder(const std::string& path) { _save_conf({{"last_folder", path}}); }

std::optional<DataPaths> Config::data_paths() const {
  // A shared lock lets readers copy at the same time; the copy stays consistent even if a setup
  // swaps the paths right after.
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

void Config::_init_paths(const fs::path& base_dir) {
  DataPaths paths;
  paths.BASE_DIR = base_dir;
  paths.REPORTS_DIR = base_dir / "Reports";
  paths.ARCHIVE_DIR = base_dir / "Archive";
  paths.ARCHIVE_INDEX = paths.ARCHIVE_DIR / "index.json";
  paths.SETS_DIR = base_dir / "Sets";
  paths.SETS_FILE = paths.SETS_DIR / "report_sets.json";
  paths.SAVED_FILES_DIR = paths.SETS_DIR / "saved_files";
  // The set is built without the lock and swapped in whole, so a reader never sees folders of two
  // trees mixed. The lock ends with this method; `_ensure_structure` takes it again through
  // `data_paths`, and this mutex is not recursive.
  std::unique_lock lock(paths_mutex_);
  paths_ = std::move(paths);
}

void Config::_ensure_structure() const {
  const DataPaths paths = require_paths();
  for (const fs::path& dir : {paths.REPORTS_DIR, paths.ARCHIVE_DIR, paths.SETS_DIR, paths.SAVED_FILES_DIR}) {
    fs::create_directories(dir);
  }
  // Comes after the loop because the file lies in SETS_DIR, which must exist by then.
  library::ensure_sets_file(paths.SETS_FILE);
}

std::vector<std::string> Config::_migrate_old_data() const {
  const DataPaths paths = require_paths();
  return library::import_old_layout(app_dir_, {paths.SETS_FILE, paths.ARCHIVE_DIR, paths.SAVED_FILES_DIR});
}

void Config::_rewrite_set_paths(const fs::path& old_saved_root) const {
  const DataPaths paths = require_paths();
  library::rewrite_set_paths(paths.SETS_FILE, old_saved_root, paths.SAVED_FILES_DIR);
}

void Config::start_up() {
  std::lock_guard<std::mutex> setup(setup_mutex_);
  // A bare file name has an empty parent, for which there is no folder to create.
  if (!conf_file_.parent_path().empty()) fs::create_directories(conf_file_.parent_path());
  auto base = _get_base_dir();
  if (!base) return;
  _init_paths(*base);
  _ensure_structure();
  _rewrite_set_paths(app_dir_ / "saved_files");
}

std::vector<std::string> Config::complete_setup(const std::string& base_dir) {
  std::lock_guard<std::mutex> setup(setup_mutex_);
  // Kept for the rollback below; it is empty on a first setup, so a failure then returns to having
  // no paths.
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
  // Saved only once the tree exists, so a folder that could not be set up is not picked up at the
  // next start.
  _save_base_dir(base_dir);
  return lines;
}

}  // namespace quillmark::service
