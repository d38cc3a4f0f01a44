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

// The read-only folder that holds templates/, brand/ and docs.html: the executable's own
// folder in a distribution folder, ../share/quillmark beside an installed executable, else
// the source tree the executable was built in.
std::filesystem::path bundle_dir();

// The source tree whose build folder holds the running executable (found by looking a few
// folders up for the sources), or empty for an executable that lives anywhere else.
std::filesystem::path source_tree_dir();

// True for a development run (QUILLMARK_DEVELOPMENT=1): settings live beside the sources
// instead of in the per-user data folder.
bool is_development_run();

}  // namespace quillmark::platform
