// What an Office process may reach while it converts an outside document. A document can ask
// for far more than its own content: an HTML page links style sheets, pictures and frames by
// address (here or anywhere) or by file:// path, a Word file links pictures the same ways,
// and a compressed part can inflate to gigabytes. So each office:
// - runs in a sandbox (bubblewrap) without network that sees the system's folders read-only
//   and, of the user's files, only its own instance folder, into which each document is
//   copied before it is opened: no address, not even this machine's loopback listeners, and
//   no other file of the user's can be reached. Where the sandbox cannot be made, it runs at
//   least in a network namespace of its own (unshare);
// - has a profile that blocks links from untrusted documents and keeps macros off;
// - runs under an address-space limit (prlimit), so a bomb ends the office, not the machine.
// Header-only, since the LibreOffice module is built apart from the platform library.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/spawn.h"

namespace quillmark::platform {

inline constexpr const char* UNSHARE_PROGRAM = "/usr/bin/unshare";
inline constexpr const char* PRLIMIT_PROGRAM = "/usr/bin/prlimit";

// The profile's settings (registrymodifications.xcu in its user folder): links from
// documents outside trusted locations are blocked, no proxy is asked, and macros stay off.
inline constexpr const char* OFFICE_PROFILE_SETTINGS =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Inet/Settings"><prop oor:name="ooInetProxyType" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)";

// Whether the program of `words` runs and exits with 0 (its output dropped).
inline bool runs_successfully(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  SpawnSetup setup(SpawnSetup::Detach::own_group);
  setup.open(0, "/dev/null", O_RDONLY);
  setup.open(1, "/dev/null", O_WRONLY);
  setup.open(2, "/dev/null", O_WRONLY);
  pid_t pid = -1;
  if (setup.spawn(pid, argv[0], argv.data(), environ, false) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The words after unshare that give the program a network namespace of its own, as this
// same account (mapped to itself in a user namespace of its own).
inline std::vector<std::string> network_namespace_words() {
  return {UNSHARE_PROGRAM, "--map-current-user", "--net", "--"};
}

// Whether this account may run a program in a network namespace of its own here (some
// machines forbid user namespaces). Runs `unshare ... true` once and waits for it.
inline bool network_namespace_available() {
  if (::access(UNSHARE_PROGRAM, X_OK) != 0) return false;
  std::vector<std::string> words = network_namespace_words();
  words.emplace_back("/bin/true");
  return runs_successfully(words);
}

inline constexpr const char* SANDBOX_PROGRAM = "/usr/bin/bwrap";

// The words after which a program runs in a sandbox (bubblewrap) with no network, seeing the
// system's folders read-only, its own `folder` read-write, `pipes` as its /tmp, and nothing
// else of the machine's files: no home folder, no temporary folder of the user's, no other
// document. `office_dir` (LibreOffice's program folder) is made visible when it lies
// outside the system's folders.
inline std::vector<std::string> sandbox_words(const std::filesystem::path& folder,
                                              const std::filesystem::path& pipes,
                                              const std::filesystem::path& office_dir) {
  std::vector<std::string> words = {SANDBOX_PROGRAM, "--unshare-net", "--unshare-ipc", "--die-with-parent", "--ro-bind", "/usr",
                                    "/usr",          "--ro-bind",     "/etc",          "/etc"};
  // Merged /usr: the top folders are links into it; elsewhere they are folders of their own.
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64"}) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(top, ec);
    if (ec || !std::filesystem::exists(status)) continue;
    if (std::filesystem::is_symlink(status)) {
      words.insert(words.end(), {"--symlink", std::filesystem::read_symlink(top, ec).string(), top});
    } else {
      words.insert(words.end(), {"--ro-bind", top, top});
    }
  }
  words.insert(words.end(), {"--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig"});
  const std::string office = std::filesystem::absolute(office_dir).lexically_normal().parent_path().string();
  if (office.rfind("/usr/", 0) != 0) words.insert(words.end(), {"--ro-bind", office, office});
  words.insert(words.end(), {"--proc", "/proc", "--dev", "/dev", "--bind", pipes.string(), "/tmp", "--bind",
                             folder.string(), folder.string(), "--chdir", folder.string(), "--"});
  return words;
}

// Whether the sandbox can be made here (bubblewrap installed, user namespaces allowed).
inline bool sandbox_available() {
  if (::access(SANDBOX_PROGRAM, X_OK) != 0) return false;
  std::vector<std::string> words = sandbox_words("/proc", "/proc", "/usr/lib/libreoffice/program");
  words.emplace_back("/bin/true");
  return runs_successfully(words);
}

// The argument vector that runs `argv` under the address-space limit and, when
// `own_network`, in a network namespace of its own. Each program execs the next, so the
// process started is the office itself.
inline std::vector<std::string> confined_office_argv(const std::vector<std::string>& argv, bool own_network,
                                                     std::uint64_t address_space_limit) {
  std::vector<std::string> words;
  if (address_space_limit > 0 && ::access(PRLIMIT_PROGRAM, X_OK) == 0) {
    const std::string limit = std::to_string(address_space_limit);
    words = {PRLIMIT_PROGRAM, "--as=" + limit + ":" + limit, "--"};
  }
  if (own_network) {
    for (auto& word : network_namespace_words()) words.push_back(word);
  }
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

}  // namespace quillmark::platform
