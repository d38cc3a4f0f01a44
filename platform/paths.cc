#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace quillmark::platform {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

static std::optional<std::string> non_empty_env(const char* name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

fs::path local_app_data() {
  if (auto v = non_empty_env("LOCALAPPDATA")) return fs::path(*v);
  if (auto v = non_empty_env("XDG_DATA_HOME")) return fs::path(*v);
  if (auto home = non_empty_env("HOME")) return fs::path(*home) / ".local" / "share";
  return {};
}

fs::path temp_dir() {
  if (auto v = non_empty_env("TEMP")) return fs::path(*v);
  if (auto v = non_empty_env("TMPDIR")) return fs::path(*v);
  return fs::path("/tmp");
}

fs::path program_files_dir() {
  if (auto v = non_empty_env("ProgramFiles")) return fs::path(*v);
  return fs::path("/opt");
}

fs::path executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path app_dir() { return executable_path().parent_path(); }

static bool has_bundle(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir / "templates", ec);
}

bool is_development_run() {
  // A development run is asked for explicitly; a built or installed binary otherwise
  // behaves as the packaged program does, so tests exercise the packaged paths.
  auto v = env("QUILLMARK_DEVELOPMENT");
  return v && *v == "1";
}

// A folder that holds the program's sources: its pages and the launcher's main file.
static bool is_source_tree(const fs::path& dir) {
  std::error_code ec;
  return has_bundle(dir) && fs::is_regular_file(dir / "launcher" / "main.cc", ec) &&
         fs::is_regular_file(dir / "CMakeLists.txt", ec);
}

fs::path source_tree_dir() {
  // A build folder sits a few levels inside the tree it was built from
  // (build/<preset>/launcher/quillmark); nothing of the build machine is compiled in, so a
  // copied or installed executable never reaches back into it.
  constexpr int MAX_LEVELS = 4;
  fs::path dir = app_dir();
  for (int level = 0; level < MAX_LEVELS && !dir.empty(); ++level) {
    dir = dir.parent_path();
    if (is_source_tree(dir)) return dir;
    if (dir == dir.root_path()) break;
  }
  return {};
}

fs::path bundle_dir() {
  // Pages laid out beside the executable, or installed beside its prefix, are the ones meant
  // to be served; a build folder serves the tree it was built from, as it is now.
  if (has_bundle(app_dir())) return app_dir();
  fs::path installed = app_dir().parent_path() / "share" / "quillmark";
  if (has_bundle(installed)) return installed;
  return source_tree_dir();
}

std::string absolute_folder(const std::string& typed) {
  if (typed.empty()) return typed;
  std::filesystem::path path = typed;
  const auto home = non_empty_env("HOME");
  if (home && (typed == "~" || typed.rfind("~/", 0) == 0)) {
    path = std::filesystem::path(*home) / typed.substr(typed.size() > 1 ? 2 : 1);
  } else if (home && path.is_relative()) {
    // "Documents/Board Reports" means the one in the home folder, whichever folder the
    // program was started from (a launcher, a script, the menu).
    path = std::filesystem::path(*home) / path;
  }
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  std::string text = full.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace quillmark::platform
