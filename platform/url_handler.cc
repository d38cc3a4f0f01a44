#include "platform/url_handler.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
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
      // Any other header ends the group, so an Exec line under "[Desktop Action new]" is not taken
      // for the one in "[Desktop Entry]".
      in_group = line == "[" + group + "]";
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq), LINE_BLANKS) != key) continue;
    // The first match decides, even with nothing after the equals sign: the caller then gets an
    // empty string, which differs from the nullopt of a missing key.
    return trim(line.substr(eq + 1), LINE_BLANKS);
  }
  return std::nullopt;
}

std::vector<fs::path> split_dirs(const std::string& list) {
  std::vector<fs::path> out;
  std::stringstream in(list);
  std::string part;
  while (std::getline(in, part, ':')) {
    // "a::b" gives a and b. An empty part would become an empty path, and names joined to it would
    // be looked up relative to the working directory.
    if (!part.empty()) out.emplace_back(part);
  }
  return out;
}

// An empty path means that there is no home; callers test for it before appending, or they would
// end up with a relative ".config" or ".local".
fs::path home_dir() {
  auto home = env("HOME");
  return home ? fs::path(*home) : fs::path();
}

fs::path config_home() {
  // A variable set to nothing counts as unset. When it has a value, HOME is not needed at all.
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

// The first desktop file that the first of `files` naming `mime` in `[group]` lists
// (a "a.desktop;b.desktop;" value).
std::optional<std::string> first_application(const std::vector<fs::path>& files, const std::string& group,
                                             const std::string& mime) {
  for (const auto& file : files) {
    auto text = read_file(file);
    if (!text) continue;
    auto value = ini_value(*text, group, mime);
    if (!value) continue;
    std::string first = trim(value->substr(0, value->find(';')), LINE_BLANKS);
    if (!first.empty()) return first;
  }
  return std::nullopt;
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
  return first_application(lists, "Default Applications", mime);
}

// The general escapes of a desktop-entry string value.
std::string escape_entry_value(const std::string& text) {
  // Escaping line breaks keeps a value on its one line; a raw newline in a name would start a new
  // line of the entry, read as another key.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string split_lines_keep(const std::string& text, std::vector<std::string>& lines) {
  // Lines are stored without their endings and the ending is returned for writing them back. One
  // CRLF anywhere selects CRLF for the whole text.
  std::string ending = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return ending;
}

bool default_is(const std::string& mime, const std::string& desktop_file) {
  auto handler = default_handler(mime);
  return handler && *handler == desktop_file;
}

std::string xdg_mime_program() {
  auto named = env("QUILLMARK_XDG_MIME");
  return named ? *named : "xdg-mime";
}

constexpr auto XDG_MIME_TIME_LIMIT = std::chrono::seconds(10);

// xdg-mime, when it is installed, knows the desktop's own places; false when it is not
// there or did not do it.
bool set_default_with_xdg_mime(const std::string& mime, const std::string& desktop_file) {
  const std::string program = xdg_mime_program();
  if (program.empty()) return false;
  ProcessResult run = run_process({program, "default", desktop_file, mime}, XDG_MIME_TIME_LIMIT);
  return run.started && !run.timed_out && run.exit_code == 0 && default_is(mime, desktop_file);
}

// The applications that name `mime` in their MimeType lines, from the mimeinfo.cache files
// update-desktop-database keeps: how an installed package's entry becomes the handler
// without anyone choosing it.
std::optional<std::string> cached_handler(const std::string& mime) {
  std::vector<fs::path> dirs;
  if (auto d = data_home(); !d.empty()) dirs.push_back(d / "applications");
  for (const auto& d : data_dirs()) dirs.push_back(d / "applications");
  for (auto& dir : dirs) dir /= "mimeinfo.cache";
  return first_application(dirs, "MIME Cache", mime);
}

// The desktop entry the desktop opens `mime` with: what xdg-mime resolves when it is there
// (the program xdg-open itself asks), else the mimeapps.list files and the caches read by
// the same rules.
std::optional<std::string> resolved_handler(const std::string& mime) {
  const std::string program = xdg_mime_program();
  if (!program.empty()) {
    ProcessResult run = run_process({program, "query", "default", mime}, XDG_MIME_TIME_LIMIT);
    if (run.started && !run.timed_out) {
      std::string first = trim(run.out.substr(0, run.out.find('\n')), LINE_BLANKS);
      if (run.exit_code == 0 && !first.empty()) return first;
      if (run.exit_code == 0) return std::nullopt;
    }
  }
  if (auto listed = default_handler(mime)) return listed;
  return cached_handler(mime);
}

// The characters that make an Exec argument need quotes, by the desktop-entry format's
// rules for the Exec key. Quotes are written only then: Debian 12's xdg-open takes the first word
// of the line as it is, quotes and all, and fails to run a quoted program.
bool needs_exec_quotes(const std::string& argument) {
  return argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

}  // namespace

fs::path user_applications_dir() {
  fs::path data = data_home();
  return data.empty() ? fs::path() : data / "applications";
}

fs::path user_mimeapps_file() {
  fs::path config = config_home();
  return config.empty() ? fs::path() : config / "mimeapps.list";
}

std::string desktop_exec_argument(const std::string& argument) {
  // Quoted only when a reserved character asks for it, then with the four characters that
  // stay special inside quotes escaped; every percent sign doubled (a lone one would start
  // a field code); the general escapes of a string value apply on top, so a backslash ends
  // up written four times.
  const bool quote = needs_exec_quotes(argument);
  std::string written = quote ? "\"" : "";
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) written += '\\';
    if (c == '%') written += '%';
    written += c;
  }
  if (quote) written += '"';
  return escape_entry_value(written);
}

std::string url_handler_entry(const UrlHandler& handler) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + escape_entry_value(handler.name) + "\n";
  // The %u stands outside the quoted argument with a single percent sign, because here it is meant
  // as a field code: the desktop puts the URL in its place.
  text += "Exec=" + desktop_exec_argument(handler.exe.string()) + " %u\n";
  if (!handler.icon.empty()) text += "Icon=" + escape_entry_value(handler.icon.string()) + "\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  text += "MimeType=x-scheme-handler/" + handler.scheme + ";\n";
  return text;
}

std::string with_default_application(const std::string& mimeapps, const std::string& mime,
                                     const std::string& desktop_file) {
  const std::string group = "[Default Applications]";
  const std::string entry = mime + "=" + desktop_file + ";";
  std::vector<std::string> lines;
  const std::string ending = split_lines_keep(mimeapps, lines);
  bool in_group = false, done = false;
  size_t group_end = std::string::npos;  // where a missing entry goes: after the group's last line
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string line = trim(lines[i], LINE_BLANKS);
    if (!line.empty() && line.front() == '[') {
      in_group = line == group;
      // The header itself counts as the group's last line at first, so that an entry for an empty
      // group lands directly below it.
      if (in_group) group_end = i + 1;
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq != std::string::npos && trim(line.substr(0, eq), LINE_BLANKS) == mime) {
      lines[i] = entry;
      done = true;
    } else if (!line.empty() && line[0] != '#') {
      // Blank lines and comments do not move the mark. With the header, "a=b", a blank line and
      // another group, the mark stays at 2, so the new entry goes above the blank line.
      group_end = i + 1;
    }
  }
  if (!done && group_end != std::string::npos) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(group_end), entry);
  } else if (!done) {
    // A blank line sets the new group off from existing text; an empty file gets just the header
    // and the entry.
    if (!lines.empty() && !trim(lines.back(), LINE_BLANKS).empty()) lines.push_back("");
    lines.push_back(group);
    lines.push_back(entry);
  }
  std::string out;
  for (const auto& line : lines) out += line + ending;
  return out;
}

void register_url_handler(const UrlHandler& handler) {
  const fs::path apps = user_applications_dir();
  const fs::path list = user_mimeapps_file();
  if (apps.empty() || list.empty()) throw std::runtime_error("no home folder for desktop entries");
  const std::string mime = "x-scheme-handler/" + handler.scheme;
  std::error_code ec;
  fs::create_directories(apps, ec);
  write_file_atomic(apps / handler.desktop_file, url_handler_entry(handler));
  if (!set_default_with_xdg_mime(mime, handler.desktop_file)) {
    fs::create_directories(list.parent_path(), ec);
    write_file_atomic(list,
                      with_default_application(read_file(list).value_or(""), mime, handler.desktop_file));
  }
  // Registered means the desktop now resolves the scheme to this entry (a desktop's own
  // list, such as gnome-mimeapps.list, can still name another one).
  const std::optional<std::string> now = resolved_handler(mime);
  if (now != handler.desktop_file) {
    throw std::runtime_error(handler.scheme + ":// links still open " +
                             (now ? *now : std::string("nothing")) + " after registering " +
                             (apps / handler.desktop_file).string());
  }
}

bool url_scheme_registered(const std::string& scheme) {
  auto handler = resolved_handler("x-scheme-handler/" + scheme);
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

namespace {

// Every heartbeat asks; xdg-mime is a shell script that takes tens of milliseconds. An
// answer is kept briefly (a change made outside shows within seconds) and forgotten when
// this program registers a handler itself.
class XdgUrlHandlers : public UrlHandlers {
 public:
  bool registered(const std::string& scheme) override {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = answers_.find(scheme);
      if (it != answers_.end() && now - it->second.when < KEPT_FOR) return it->second.registered;
    }
    const bool registered = url_scheme_registered(scheme);
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[scheme] = {registered, now};
    return registered;
  }
  void register_handler(const UrlHandler& handler) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.clear();
    }
    register_url_handler(handler);
  }

 private:
  static constexpr auto KEPT_FOR = std::chrono::seconds(3);
  struct Answer {
    bool registered = false;
    std::chrono::steady_clock::time_point when;
  };
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

}  // namespace

std::unique_ptr<UrlHandlers> make_xdg_url_handlers() { return std::make_unique<XdgUrlHandlers>(); }

}  // namespace quillmark::platform
