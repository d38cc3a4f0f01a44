// The settings file: where it lives and how its keys are read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "service/json_text.h"

namespace quillmark::service {

class Config {
 public:
  explicit Config(std::filesystem::path conf_file) : conf_file_(std::move(conf_file)) {}

  // settings.json in the Quillmark folder of the per-user data folder, or in the
  // application folder for a development run.
  static std::filesystem::path default_conf_file();

  const std::filesystem::path& CONF_FILE() const { return conf_file_; }

  // The settings object; a missing, unreadable or unparseable file gives {}.
  json _load_conf() const;

  // `base_dir`, trimmed, when it names an existing folder.
  std::optional<std::string> _get_base_dir() const;
  std::string _default_publish_path() const;
  std::string _default_report_period() const;

  // Loads the object, overwrites the given keys and writes the whole object back.
  // Throws when the file cannot be written; the old file is then left whole.
  void _save_conf(const json& updates);

  std::string get_last_folder() const;
  void set_last_folder(const std::string& path);

 private:
  std::filesystem::path conf_file_;
};

}  // namespace quillmark::service
