#include "platform/url_handler.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

namespace {

// Blanks of a line of a desktop-entry file, the carriage return of a CRLF file included.
constexpr std::string_view LINE_BLANKS = " \t\r";

// The value of `key` in `[group]` of a desktop-entry style file, or nothing.
std::optional<std::string> ini_value(const std::string& text, const std::string& group,
                                     const std::string& key) {
  std::istringstream in(text);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    line = trim(line, LINE_BLANKS);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[" + group + "]";
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq), LINE_BLANKS) != key) continue;
    return trim(line.substr(eq + 1), LINE_BLANKS);
  }
  return std::nullopt;
}

std::vector<fs::path> split_dirs(const std::string& list) {
  std::vector<fs::path> out;
  std::stringstream in(list);
  std::string part;
  while (std::getline(in, part, ':')) {
    if (!part.empty()) out.emplace_back(part);
  }
  return out;
}

fs::path home_dir() {
  auto home = env("HOME");
  return home ? fs::path(*home) : fs::path();
}

fs::path config_home() {
  if (auto v = env("XDG_CONFIG_HOME"); v && !v->empty()) return *v;
  auto home = home_dir();
  return home.empty() ? fs::path() : home / ".config";
}

fs::path data_home() {
  if (auto v = env("XDG_DATA_HOME"); v && !v->empty()) return *v;
  auto home = home_dir();
  return home.empty() ? fs::path() : home / ".local" / "share";
}

std::vector<fs::path> data_dirs() {
  auto v = env("XDG_DATA_DIRS");
  return split_dirs(v && !v->empty() ? *v : "/usr/local/share:/usr/share");
}

// The desktop file named first for `mime` among the places the XDG rules consult, in
// their order of precedence.
std::optional<std::string> default_handler(const std::string& mime) {
  std::vector<fs::path> lists;
  if (auto c = config_home(); !c.empty()) lists.push_back(c / "mimeapps.list");
  auto config_dirs = env("XDG_CONFIG_DIRS");
  for (const auto& d : split_dirs(config_dirs && !config_dirs->empty() ? *config_dirs : "/etc/xdg")) {
    lists.push_back(d / "mimeapps.list");
  }
  if (auto d = data_home(); !d.empty()) lists.push_back(d / "applications" / "mimeapps.list");
  for (const auto& d : data_dirs()) lists.push_back(d / "applications" / "mimeapps.list");
  for (const auto& list : lists) {
    auto text = read_file(list);
    if (!text) continue;
    auto value = ini_value(*text, "Default Applications", mime);
    if (!value) continue;
    std::string first = trim(value->substr(0, value->find(';')), LINE_BLANKS);
    if (!first.empty()) return first;
  }
  return std::nullopt;
}

}  // namespace

bool url_scheme_registered(const std::string& scheme) {
  auto handler = default_handler("x-scheme-handler/" + scheme);
  if (!handler || handler->find('/') != std::string::npos) return false;
  std::vector<fs::path> app_dirs;
  if (auto d = data_home(); !d.empty()) app_dirs.push_back(d / "applications");
  for (const auto& d : data_dirs()) app_dirs.push_back(d / "applications");
  for (const auto& dir : app_dirs) {
    auto text = read_file(dir / *handler);
    if (!text) continue;
    auto exec = ini_value(*text, "Desktop Entry", "Exec");
    return exec && !exec->empty();
  }
  return false;
}

}  // namespace quillmark::platform
