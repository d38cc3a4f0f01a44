// The running build's identity (version, folder, channel, build month), the version stamp
// of build folders, the other builds on this machine that are newer, and the build info
// record the front end shows in its About box, footer and update banner.
//
// Nothing here is cached except the identity of the running build: every call reads the
// stamps and folders afresh, and every file-system failure counts as absence (no stamp,
// time 0, folder skipped).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builds/version.h"

namespace quillmark::builds {

using json = nlohmann::ordered_json;

// The executable's file name in every build folder.
inline constexpr const char* EXE_NAME = "quillmark";
// The URL scheme the builds register, and the desktop entry that handles it.
inline constexpr const char* PROTOCOL_SCHEME = "quillmark";
inline constexpr const char* HANDLER_DESKTOP_FILE = "quillmark.desktop";

// What the functions below need to know of the running build. The process's own is
// running_identity(); tests describe a build laid out in a temporary folder.
struct Identity {
  std::filesystem::path app_dir;    // APP_DIR
  std::filesystem::path exe_path;   // the running executable
  std::filesystem::path main_file;  // whose time dates the build: the executable, or the
                                    // main source file in a development run
  bool frozen = true;               // a packaged run (not the development tree)
  bool in_build_tree = false;       // the executable of a build folder inside a source tree
  // The maker's own distribution folder, offered as a candidate when it exists here.
  std::filesystem::path developer_build_dir;
};

// The running build, computed once. A development run (QUILLMARK_DEVELOPMENT=1) takes
// the source tree the executable was built in as APP_DIR; a packaged run the folder of
// the executable.
const Identity& running_identity();
const std::filesystem::path& APP_DIR();
// The month of the build, as "Mar 2026" (English month names); empty when unreadable.
const std::string& LAST_UPDATED();
std::string month_year_of(const std::filesystem::path& file);

// version.txt of a folder: its first line, trimmed, or nothing when the file is missing,
// unreadable, not UTF-8 or blank.
std::optional<std::string> _read_version_stamp(const std::filesystem::path& folder);
// The digit runs of a version text as numbers, (0) when there are none. Runs too long
// for 64 bits count as the largest value.
std::vector<std::uint64_t> _version_tuple(const std::string& text);
// <0, 0 or >0 as version a is below, equal to or above version b (shorter prefix below).
int compare_versions(const std::string& a, const std::string& b);

// Writes VERSION into version.txt of APP_DIR unless the stamp there names a newer
// version (a newer build was copied in while this one runs). Failures are ignored.
void _ensure_version_stamp(const Identity& self = running_identity());

// Whether two paths name the same folder, compared as build folders are: absolute,
// normalised, case-folded, separators alike.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Programs/Quillmark in the per-user data folder; empty when there is none.
std::filesystem::path _quillmark_install_dir();
// The other build folders worth looking at, in order, existing ones only, without APP_DIR
// and without repeats.
std::vector<std::filesystem::path> _candidate_build_dirs(const Identity& self = running_identity());
// The kind of copy: "dev" (a development run, or a build folder inside the source tree),
// "dist" (a distribution folder), "installed" (the per-user install), "package" (the
// machine-wide copy under ProgramFiles, where the Debian package puts it) or "portable".
std::string _build_channel(const Identity& self = running_identity());

struct NewerBuild {
  std::filesystem::path path;
  std::string version;  // its stamp, or "?"
  std::string reason;
  bool stale_process = false;  // the newer build sits in this host's own folder
};
std::optional<NewerBuild> _find_newer_build(const Identity& self = running_identity());

// The executable to launch: the installed one, else one of a candidate folder, else
// (packaged) the running one; empty when none exists.
std::filesystem::path _preferred_exe_path(const Identity& self = running_identity());

struct UpdateSource {
  std::filesystem::path path;
  std::string version;  // its stamp, or VERSION
};
std::optional<UpdateSource> _best_update_source(const Identity& self = running_identity());

// The build info record with its members in their fixed order. `keep_host_alive` is the
// setting of that name (the caller reads the settings file), `protocol_registered` whether
// the Env's URL handlers have quillmark:// (_protocol_registered).
json _build_info(bool keep_host_alive, bool protocol_registered, const Identity& self = running_identity());

}  // namespace quillmark::builds
