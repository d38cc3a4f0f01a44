#include "platform/office.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/host_process.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

namespace {

// Office where conversion cannot be had: says so, and every start fails with the message
// the conversion passes on.
class UnavailableOffice final : public Office {
 public:
  explicit UnavailableOffice(std::string message) : message_(std::move(message)) {}
  bool installed() const override { return false; }
  std::string unavailable_message() const override { return message_; }
  std::unique_ptr<OfficeInstance> start() override { throw OfficeError(message_); }

 private:
  std::string message_;
};

// Where a module of the program's own may sit, relative to the executable only: beside it
// (a distribution folder, the package's /opt/quillmark, a per-user install, a build
// folder), or in lib/quillmark beside its bin folder. Nothing of the machine that built it
// is looked at, so a copy behaves the same on every machine.
std::vector<fs::path> module_candidates() {
  std::vector<fs::path> out;
  const fs::path dir = app_dir();
  if (dir.empty()) return out;
  out.push_back(dir / OFFICE_MODULE_NAME);
  out.push_back(dir.parent_path() / "lib" / "quillmark" / OFFICE_MODULE_NAME);
  return out;
}

struct LoadedModule {
  quillmark_office_factory_fn factory = nullptr;
  fs::path tried;  // the file looked for or loaded last, for the message
};

// The UNO libraries the module is linked with, loaded from LibreOffice's own folder first:
// the module carries no search path of its own (a package may not, and a path compiled in
// would be the build machine's), and the loader then finds them already there by name.
// Each of them finds the rest of LibreOffice beside itself.
bool load_uno_libraries(const fs::path& program_dir) {
  for (const char* name : {"libuno_sal.so.3", "libuno_cppu.so.3", "libuno_cppuhelpergcc3.so.3"}) {
    const fs::path library = program_dir / name;
    if (::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      const char* why = ::dlerror();
      diagnostic("office", "cannot load " + library.string() + ": " + (why ? why : "unknown reason"));
      return false;
    }
  }
  return true;
}

LoadedModule load_module(const fs::path& chosen, const fs::path& program_dir) {
  std::vector<fs::path> candidates = chosen.empty() ? module_candidates() : std::vector<fs::path>{chosen};
  LoadedModule out;
  if (candidates.empty()) return out;
  out.tried = candidates.front();
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    out.tried = candidate;
    if (!load_uno_libraries(program_dir)) return out;
    // Never unloaded: UNO keeps threads and types of its own for the life of the process.
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      diagnostic("office", "cannot load " + candidate.string() + ": " + (why ? why : "unknown reason"));
      return out;
    }
    out.factory = reinterpret_cast<quillmark_office_factory_fn>(::dlsym(handle, "quillmark_make_office"));
    if (out.factory == nullptr) diagnostic("office", candidate.string() + " has no quillmark_make_office");
    return out;
  }
  return out;
}

// The module's factory, loaded once per file and LibreOffice; null when the module or the
// LibreOffice libraries it needs cannot be loaded.
LoadedModule load_module_once(const fs::path& chosen, const fs::path& program_dir) {
  static std::mutex mutex;
  static std::map<std::pair<fs::path, fs::path>, LoadedModule> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_pair(chosen, program_dir);
  auto it = loaded.find(key);
  if (it == loaded.end()) it = loaded.emplace(key, load_module(chosen, program_dir)).first;
  return it->second;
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

// How an instance was started: by the host of this process id, directly or in the sandbox.
struct InstanceOrigin {
  pid_t host = 0;
  bool sandboxed = false;
};

// The origin in the pipe name of an instance's arguments, when they are an instance's:
// soffice.bin accepting on "quillmark_lo_<host pid>_..." or "quillmark_sb_<host pid>_...".
std::optional<InstanceOrigin> origin_of_instance(const std::vector<std::string>& args) {
  if (args.empty() || fs::path(args[0]).filename() != "soffice.bin") return std::nullopt;
  for (const bool sandboxed : {false, true}) {
    const std::string accept =
        std::string("--accept=pipe,name=") + (sandboxed ? SANDBOXED_PIPE_PREFIX : OFFICE_FOLDER_PREFIX);
    for (const std::string& arg : args) {
      if (!arg.starts_with(accept)) continue;
      pid_t pid = 0;
      size_t i = accept.size();
      for (; i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i])) && pid < 10'000'000; ++i) {
        pid = pid * 10 + (arg[i] - '0');
      }
      if (pid > 0 && i < arg.size() && arg[i] == '_') return InstanceOrigin{pid, sandboxed};
    }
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

// Whether an instance whose parent is `parent` still belongs to the host that started it:
// the host is its parent, or the parent of the sandbox that runs it.
bool still_run_by_host(pid_t parent, const InstanceOrigin& origin) {
  if (!origin.sandboxed) return parent == origin.host;
  const std::optional<ProcessLinks> links = process_links(fs::path("/proc") / std::to_string(parent));
  return links && links->parent == origin.host;
}

}  // namespace

std::string office_module_message(const fs::path& module) {
  return "Word and Excel documents cannot be converted: Quillmark's Office component (" + module.string() +
         ") is missing or broken. Reinstall Quillmark.";
}

int end_orphaned_offices() {
  int ended = 0;
  const uid_t me = ::geteuid();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
    const std::optional<InstanceOrigin> origin = origin_of_instance(process_arguments(it->path()));
    if (!origin) continue;
    const std::optional<ProcessLinks> links = process_links(it->path());
    if (!links || still_run_by_host(links->parent, *origin)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // An instance leads a group of its own: ending the group ends what it started too.
    // In the sandbox, the sandbox's program leads the group.
    const bool leads = links->group == pid || (origin->sandboxed && links->group == links->parent);
    if (::kill(leads ? -links->group : pid, SIGKILL) == 0) ++ended;
  }
  return ended;
}

std::shared_ptr<Office> make_libreoffice(const LibreOfficeOptions& options) {
  std::error_code ec;
  if (!fs::exists(options.program_dir / "soffice.bin", ec)) {
    return std::make_shared<UnavailableOffice>(OFFICE_MISSING_MESSAGE);
  }
  const LoadedModule module = load_module_once(options.module, options.program_dir);
  if (module.factory == nullptr)
    return std::make_shared<UnavailableOffice>(office_module_message(module.tried));
  LibreOfficeOptions resolved = options;
  if (resolved.work_root.empty()) resolved.work_root = temp_dir();
  if (!resolved.group_started) resolved.group_started = end_group_with_this_host;
  if (!resolved.group_ended) resolved.group_ended = forget_group_ending_with_this_host;
  return std::shared_ptr<Office>(module.factory(&resolved));
}

}  // namespace quillmark::platform
