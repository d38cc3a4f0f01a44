// Acting on the builds that build_info.h finds: registering the quillmark:// handler,
// installing a build into the install folder (at once, or through a script that waits for
// the running host to let go of its files), and starting a build in place of this host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "builds/build_info.h"
#include "platform/process.h"
#include "platform/url_handler.h"

namespace quillmark::builds {

// The deferred install script's file name in the temporary folder.
inline constexpr const char* DEFERRED_SCRIPT_NAME = "quillmark_update_install.sh";

// Whether quillmark:// has this user's default handler with a command to run.
bool _protocol_registered(platform::UrlHandlers& handlers);

// Registers `exe` (the preferred executable when empty) as the quillmark:// handler and
// returns the absolute path registered. Throws std::runtime_error "No Quillmark.exe found
// to register." when there is no such file, or the failure of writing the desktop files.
std::filesystem::path _register_quillmark_protocol(platform::UrlHandlers& handlers,
                                                   const std::filesystem::path& exe = {},
                                                   const Identity& self = running_identity());

// Copies the build in `source` over the one in `install` (times and modes kept, files the
// source lacks left alone, a busy file replaced through its ".new" copy) and stamps the
// install folder; returns the version installed. Throws std::runtime_error with the
// message the user sees.
std::string _copy_quillmark_build(const std::filesystem::path& source, const std::filesystem::path& install);

// Starts `exe` with `args` detached from this host; with `end_this_process`, this host
// then ends 0.8 s later. Throws std::runtime_error "Executable not found: …" or the
// failure of starting it.
void _spawn_quillmark(platform::ProcessStarter& processes, const std::filesystem::path& exe,
                      const std::vector<std::string>& args, bool end_this_process);

// The argument that makes a new host replace the one on `port`.
std::string reconnect_argument(int port);

// The text of the deferred install script (see _write_deferred_install_script).
std::string deferred_install_script(const std::filesystem::path& source, const std::filesystem::path& install,
                                    int port, const std::filesystem::path& script);

// Prepares the files the deferred install script moves into place to make `installed_exe`
// the quillmark:// handler (the desktop entry and the edited mimeapps.list, beside their
// targets). Throws when they cannot be written.
void _prepare_deferred_registration(const std::filesystem::path& installed_exe);

// Writes the script that installs `source` into `install` once this host has had two
// seconds to end, registers and starts the installed build on `port`, and removes itself;
// starts it detached through /bin/sh and returns its path.
std::filesystem::path _write_deferred_install_script(platform::ProcessStarter& processes,
                                                     const std::filesystem::path& source,
                                                     const std::filesystem::path& install, int port);

// A text as one single-quoted word of the POSIX shell, taken literally whatever it holds.
std::string shell_quote(const std::string& text);

}  // namespace quillmark::builds
