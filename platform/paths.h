// Where things live on this machine: the per-user data folder, the temporary folder,
// the executable's own folder and the bundle of front-end files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmark::platform {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> env(const char* name);

// The per-user application data folder: LOCALAPPDATA when set (tests point it at a
// temporary folder), else XDG_DATA_HOME, else ~/.local/share. Empty when none of them
// can be had (no HOME either).
std::filesystem::path local_app_data();

// The folder for temporary files: TEMP, else TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// The per-machine programs folder: ProgramFiles when set, else /opt.
std::filesystem::path program_files_dir();

// The running executable and its folder.
std::filesystem::path executable_path();
std::filesystem::path app_dir();

// The folder whose templates/, brand/ and docs.html are served before the ones compiled in
// (platform/bundle.h): the executable's own folder when it holds templates/,
// ../share/quillmark beside an installed executable, else the source tree the executable
// was built in; empty when there is none of them.
std::filesystem::path bundle_dir();

// The source tree whose build folder holds the running executable (found by looking a few
// folders up for the sources), or empty for an executable that lives anywhere else.
std::filesystem::path source_tree_dir();

// A folder the user typed, as the full path it names: a leading "~" (alone or before a
// "/") is the home folder, a relative path is taken from the home folder (from the working
// folder only when HOME is not set), and "." and
// ".." parts and a trailing "/" are removed. "" stays "". The user's folders are stored
// and answered in this form, so that the same setting means the same folder whichever
// folder the service was started from.
std::string absolute_folder(const std::string& typed);

// True for a development run (QUILLMARK_DEVELOPMENT=1): settings live beside the sources
// instead of in the per-user data folder.
bool is_development_run();

}  // namespace quillmark::platform
