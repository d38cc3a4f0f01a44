#include "platform/office.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/host_process.h"
#include "platform/paths.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

namespace {

const char* MODULE_NAME = "quillmark_office_uno.so";

// Office on a machine without LibreOffice: says so, and every start fails with the message
// the conversion passes on.
class MissingOffice final : public Office {
 public:
  bool installed() const override { return false; }
  std::unique_ptr<OfficeInstance> start() override { throw OfficeError(OFFICE_MISSING_MESSAGE); }
};

std::vector<fs::path> module_candidates() {
  // Installed: <prefix>/lib/quillmark beside <prefix>/bin; a build tree: the module's own
  // build folder.
  std::vector<fs::path> out;
  fs::path dir = app_dir();
  if (!dir.empty()) out.push_back(dir.parent_path() / "lib" / "quillmark" / MODULE_NAME);
#ifdef QUILLMARK_OFFICE_MODULE
  out.emplace_back(QUILLMARK_OFFICE_MODULE);
#endif
  return out;
}

// The module's factory, loaded once per process; null when the module or the LibreOffice
// libraries it needs cannot be loaded.
quillmark_office_factory_fn load_factory() {
  static std::once_flag once;
  static quillmark_office_factory_fn factory = nullptr;
  std::call_once(once, [] {
    for (const auto& candidate : module_candidates()) {
      std::error_code ec;
      if (!fs::exists(candidate, ec)) continue;
      // Never unloaded: UNO keeps threads and types of its own for the life of the process.
      void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) continue;
      factory = reinterpret_cast<quillmark_office_factory_fn>(::dlsym(handle, "quillmark_make_office"));
      if (factory) return;
    }
  });
  return factory;
}

// The arguments a process was started with; empty when it is gone or not readable.
std::vector<std::string> process_arguments(const fs::path& proc) {
  const std::optional<std::string> read = read_file(proc / "cmdline");
  if (!read) return {};
  const std::string& text = *read;
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    args.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return args;
}

// The host's process id in the pipe name of an instance's arguments, when they are an
// instance's: soffice.bin accepting on "quillmark_lo_<host pid>_...".
std::optional<pid_t> host_of_instance(const std::vector<std::string>& args) {
  if (args.empty() || fs::path(args[0]).filename() != "soffice.bin") return std::nullopt;
  const std::string accept = std::string("--accept=pipe,name=") + OFFICE_FOLDER_PREFIX;
  for (const std::string& arg : args) {
    if (!arg.starts_with(accept)) continue;
    pid_t pid = 0;
    size_t i = accept.size();
    for (; i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i])) && pid < 10'000'000; ++i) {
      pid = pid * 10 + (arg[i] - '0');
    }
    if (pid > 0 && i < arg.size() && arg[i] == '_') return pid;
  }
  return std::nullopt;
}

struct ProcessLinks {
  pid_t parent = 0;
  pid_t group = 0;
};

// The parent and process group from /proc/<pid>/stat, after the command name (which may
// hold spaces and parentheses of its own).
std::optional<ProcessLinks> process_links(const fs::path& proc) {
  const std::optional<std::string> read = read_file(proc / "stat");
  if (!read) return std::nullopt;
  const std::string& stat = *read;
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  char state = 0;
  ProcessLinks links;
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %d %d", &state, &links.parent, &links.group) != 3) {
    return std::nullopt;
  }
  return links;
}

}  // namespace

int end_orphaned_offices() {
  int ended = 0;
  const uid_t me = ::geteuid();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
    const std::optional<pid_t> host = host_of_instance(process_arguments(it->path()));
    if (!host) continue;
    const std::optional<ProcessLinks> links = process_links(it->path());
    if (!links || links->parent == *host) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // An instance leads a group of its own: ending the group ends what it started too.
    if (::kill(links->group == pid ? -pid : pid, SIGKILL) == 0) ++ended;
  }
  return ended;
}

std::shared_ptr<Office> make_libreoffice(const LibreOfficeOptions& options) {
  std::error_code ec;
  if (!fs::exists(options.program_dir / "soffice.bin", ec)) return std::make_shared<MissingOffice>();
  auto factory = load_factory();
  if (factory == nullptr) return std::make_shared<MissingOffice>();
  LibreOfficeOptions resolved = options;
  if (resolved.work_root.empty()) resolved.work_root = temp_dir();
  if (!resolved.group_started) resolved.group_started = end_group_with_this_host;
  if (!resolved.group_ended) resolved.group_ended = forget_group_ending_with_this_host;
  return std::shared_ptr<Office>(factory(&resolved));
}

}  // namespace quillmark::platform
