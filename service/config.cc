#include "service/config.h"

#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "service/http_util.h"

namespace quillmark::service {

namespace fs = std::filesystem;

fs::path Config::default_conf_file() {
  if (platform::is_development_run()) return platform::app_dir() / "settings.json";
  return platform::local_app_data() / "Quillmark" / "settings.json";
}

json Config::_load_conf() const {
  auto text = platform::read_file(conf_file_);
  if (!text) return json::object();
  try {
    json value = json::parse(*text);
    return value.is_object() ? value : json::object();
  } catch (const json::exception&) {
    return json::object();
  }
}

static std::string text_key(const json& conf, const char* key, const std::string& fallback) {
  auto it = conf.find(key);
  return it != conf.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> Config::_get_base_dir() const {
  std::string base = trim(text_key(_load_conf(), "base_dir", ""));
  std::error_code ec;
  if (base.empty() || !fs::is_directory(base, ec)) return std::nullopt;
  return base;
}

std::string Config::_default_publish_path() const {
  return text_key(_load_conf(), "default_publish_path", "");
}

std::string Config::_default_report_period() const {
  return text_key(_load_conf(), "default_report_period", "prior_month");
}

void Config::_save_conf(const json& updates) {
  // One writer at a time, so concurrent updates of different keys all survive.
  static std::mutex save_mutex;
  std::lock_guard<std::mutex> lock(save_mutex);
  json conf = _load_conf();
  for (auto it = updates.begin(); it != updates.end(); ++it) conf[it.key()] = it.value();
  std::error_code ec;
  std::filesystem::create_directories(conf_file_.parent_path(), ec);
  platform::write_file_atomic(conf_file_, to_json_file_text(conf));
}

std::string Config::get_last_folder() const { return text_key(_load_conf(), "last_folder", ""); }

void Config::set_last_folder(const std::string& path) { _save_conf({{"last_folder", path}}); }

}  // namespace quillmark::service
