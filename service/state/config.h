// The settings file and the user's data folders: where they live, how their keys are
// read and written, and the first-run setup (which has library/legacy_import.h move the
// data an older layout kept in the application folder).
//
// Settings are never cached: every call reads settings.json afresh, and every update is
// a read-modify-write under the file's lock (platform/json_file.h), so concurrent
// updates of different keys all survive and keys nobody here knows are kept.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "service/http/json_text.h"

namespace quillmark::service {

// The user's data tree under the base folder.
struct DataPaths {
  std::filesystem::path BASE_DIR;
  std::filesystem::path REPORTS_DIR;      // default publish folder
  std::filesystem::path ARCHIVE_DIR;      // archived report PDFs
  std::filesystem::path ARCHIVE_INDEX;    // index.json in ARCHIVE_DIR
  std::filesystem::path SETS_DIR;         // holds the two below
  std::filesystem::path SETS_FILE;        // Sets/report_sets.json
  std::filesystem::path SAVED_FILES_DIR;  // Sets/saved_files, one folder per saved set
};

// The period a report uses when its set asks for none of its own.
inline constexpr const char* DEFAULT_REPORT_PERIOD = "prior_month";

// Thread-safe: settings calls touch only the file, and the data paths are guarded by a
// reader-writer lock (readers get copies).
class Config {
 public:
  // `app_dir` is the application folder (APP_DIR: the executable's folder, the source
  // tree in a development run): where an older layout kept its data and, in a development
  // run, where settings.json lives. Empty means builds::APP_DIR(); tests pass a temporary
  // folder.
  // `env` gives the key store that seals an API key found clear; platform::system_env()
  // when null. Must outlive the Config.
  explicit Config(std::filesystem::path conf_file, std::filesystem::path app_dir = {},
                  platform::Env* env = nullptr);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // settings.json in the Quillmark folder of the per-user data folder (of the application
  // folder when there is none), or directly in the application folder for a development
  // run.
  static std::filesystem::path default_conf_file();
  static std::filesystem::path default_conf_file(const std::filesystem::path& app_dir);

  const std::filesystem::path& CONF_FILE() const { return conf_file_; }
  const std::filesystem::path& APP_DIR() const { return app_dir_; }

  // The settings object; a missing, unreadable or unparseable file, or one that holds
  // something other than an object, gives {}.
  json _load_conf() const;

  // Loads the object, overwrites the given keys and writes the whole object back. An API
  // key that an older settings file holds clear is sealed in the same write (and dropped
  // even when it cannot be sealed, so the file never holds it clear again).
  // Throws when the file cannot be written; the old file is then left whole.
  void _save_conf(const json& updates);

  // `base_dir`, trimmed, when it names an existing folder.
  std::optional<std::string> _get_base_dir() const;
  // Stores `base_dir` and, as `default_publish_path`, the current REPORTS_DIR (empty
  // while no data paths are set).
  void _save_base_dir(const std::string& base_dir);
  std::string _default_publish_path() const;
  std::string _default_report_period() const;
  // The stored default for "" and "default"; any other key unchanged, known or not.
  std::string _resolve_report_period(const std::string& period_key) const;

  std::string get_last_folder() const;
  void set_last_folder(const std::string& path);

  // The data paths, or nothing while no base folder is known.
  std::optional<DataPaths> data_paths() const;
  // True when BASE_DIR is set and still an existing folder: the main page shows the
  // setup page otherwise.
  bool has_base_folder() const;

  // Points all data paths at `base_dir` at once (no disk access).
  void _init_paths(const std::filesystem::path& base_dir);
  // Creates the missing folders of the tree and the sets file
  // (library::ensure_sets_file). Throws when a folder cannot be made or the sets file
  // cannot be read or written, and std::logic_error while no data paths are set.
  void _ensure_structure() const;
  // The older layout's data from the application folder into the tree
  // (library::import_old_layout): one line per kind of data moved, failures printed.
  std::vector<std::string> _migrate_old_data() const;
  // library::rewrite_set_paths of the sets file, from `old_saved_root` to SAVED_FILES_DIR.
  void _rewrite_set_paths(const std::filesystem::path& old_saved_root) const;

  // The service's start-up: creates the configuration folder and, when a valid base
  // folder is saved, sets the data paths, completes the tree and re-paths saved sets
  // after a move. Throws when the folder or the tree cannot be made; the service must
  // not load then.
  void start_up();

  // The work of /setup-complete for a folder already checked to exist: data paths, tree,
  // migration and the saved base folder, one setup at a time. Returns the migration
  // lines. When the tree cannot be made the data paths keep their earlier values and the
  // failure is thrown.
  std::vector<std::string> complete_setup(const std::string& base_dir);

 private:
  DataPaths require_paths() const;

  std::filesystem::path conf_file_;
  std::filesystem::path app_dir_;
  platform::Env& env_;

  mutable std::shared_mutex paths_mutex_;
  std::optional<DataPaths> paths_;  // guarded by paths_mutex_

  std::mutex setup_mutex_;  // one start-up or setup at a time
};

// The truth value of a JSON value as the settings file and the routes read it: false for
// null, false, 0, "" and empty containers; true for everything else.
bool truth_value(const json& value);

// `keep_host_alive` of a settings object (false when absent).
bool keep_host_alive_in(const json& settings);

}  // namespace quillmark::service
