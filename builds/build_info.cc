/*
 * Works out which build of the program is running, which other builds lie on the disk, and which
 * of them is newer or could refresh the installed one, then gathers the answers as JSON for a
 * caller. Folder identity rests on one normalised key and build age on the version stamp first,
 * with file times deciding where the stamps do not. Functions that take an Identity describe that
 * build, while the version of the running code is compiled in. The search functions read the disk
 * again on each call; the running identity and its date text are computed once and kept.
 */
#include "builds/build_info.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <limits>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillmark::builds {

namespace fs = std::filesystem;

namespace {

constexpr const char* STAMP_FILE = "version.txt";
// A build whose executable is this much newer than another counts as a newer build.
constexpr double NEWER_BY_SECONDS = 5.0;

fs::path source_dir() { return platform::source_tree_dir(); }

// Seconds since the epoch of the file's modification, 0 when it cannot be read.
double mtime_of(const fs::path& file) {
  std::error_code ec;
  auto stamp = fs::last_write_time(file, ec);
  // With 0 an unreadable candidate counts as very old and loses, but an unreadable reference lets
  // nearly any dated file pass as newer.
  if (ec) return 0;
  // The epoch of file_clock is up to the standard library, so the stamp has to be converted to
  // system time before its seconds mean anything.
  auto sys = std::chrono::file_clock::to_sys(stamp);
  return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool has_exe(const fs::path& folder) { return is_file(folder / EXE_NAME); }

// The form in which two folders are compared: absolute, normalised, folded as every stored
// path is (platform::folded_path), no trailing separator.
std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  // When no absolute path can be formed the folder is used as given, so a key always results.
  // _build_channel searches these keys for lower-case names between backslashes; a change to the
  // folding has to keep that form.
  std::string s = platform::folded_path((ec ? folder : abs).lexically_normal().string());
  while (s.size() > 1 && s.back() == '\\') s.pop_back();
  return s;
}

// The lead byte fixes how many continuation bytes (80 to BF) must follow: E2 asks for two. C0, C1
// and everything from F5 up cannot start a character and are refused.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // i + extra is the index of the character's last byte. In a three-byte string with E2 at index
    // 1 that is 3, past the end, so the text is cut short; this test keeps the loop below within
    // bounds.
    if (i + extra >= s.size() && extra > 0) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

json newer_build_json(const std::optional<NewerBuild>& nb) {
  // Becomes a JSON null, so the key stays present when there is nothing newer.
  if (!nb) return nullptr;
  return json{{"path", nb->path.string()},
              {"version", nb->version},
              {"reason", nb->reason},
              {"stale_process", nb->stale_process}};
}

}  // namespace

// Built on the first call and kept for the whole process. _build_info recognises the running build
// by the address of this object, so a copy of it is treated as some other build.
const Identity& running_identity() {
  static const Identity self = [] {
    Identity id;
    id.exe_path = platform::executable_path();
    id.frozen = !platform::is_development_run();
    const fs::path tree = source_dir();
    id.in_build_tree = !tree.empty();
    id.developer_build_dir = tree.empty() ? fs::path() : tree / "dist" / "Quillmark";
    // Only a development run with a known source tree takes the tree as its folder and a source
    // file as its date. A frozen build keeps its own folder and executable, even when it lies
    // inside a tree.
    if (id.frozen || tree.empty()) {
      id.app_dir = platform::app_dir();
      id.main_file = id.exe_path;
    } else {
      id.app_dir = tree;
      id.main_file = tree / "launcher" / "main.cc";
    }
    return id;
  }();
  return self;
}

const fs::path& APP_DIR() { return running_identity().app_dir; }

std::string month_year_of(const fs::path& file) {
  std::error_code ec;
  auto stamp = fs::last_write_time(file, ec);
  if (ec) return "";
  // to_time_t accepts only the system clock's own duration, and the file clock may tick in another
  // unit, hence the cast.
  std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(stamp)));
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "";
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_mon counts from 0 and tm_year from 1900, in local time: 4 and 126 give "May 2026".
  return std::string(MONTHS[local.tm_mon]) + " " + std::to_string(local.tm_year + 1900);
}

const std::string& LAST_UPDATED() {
  static const std::string text = month_year_of(running_identity().main_file);
  return text;
}

// Yields the first line that holds text, trimmed: "\n 1.4.0 \r\nnotes" gives "1.4.0". A missing,
// blank or wrongly encoded file gives nullopt, which callers replace with "0", "?" or the
// compiled-in version as suits them.
std::optional<std::string> _read_version_stamp(const fs::path& folder) {
  auto text = platform::read_file(folder / STAMP_FILE);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  std::string whole = platform::trim(*text);
  std::string first = platform::trim(whole.substr(0, whole.find_first_of("\r\n")));
  if (first.empty()) return std::nullopt;
  return first;
}

// Each run of digits becomes one number and everything else merely separates: "v1.10.2" gives {1,
// 10, 2} and "1.2-rc3" gives {1, 2, 3}.
std::vector<std::uint64_t> _version_tuple(const std::string& text) {
  std::vector<std::uint64_t> parts;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
      // The limit is tested before multiplying, because unsigned overflow would wrap to a small
      // number. Once at MAX the value stays there for the rest of the run.
      value = value > (MAX - digit) / 10 ? MAX : value * 10 + digit;
    }
    parts.push_back(value);
  }
  // Text without digits thus compares equal to "0" instead of below it.
  if (parts.empty()) parts.push_back(0);
  return parts;
}

// Returns -1, 0 or 1. Numbers are compared, not characters, so "1.9" is older than "1.10"; "1.2"
// is older than "1.2.0".
int compare_versions(const std::string& a, const std::string& b) {
  // Lexicographic order of sequences: a proper prefix is the smaller.
  auto ta = _version_tuple(a), tb = _version_tuple(b);
  if (ta < tb) return -1;
  return ta == tb ? 0 : 1;
}

void _ensure_version_stamp(const Identity& self) {
  auto stamp = _read_version_stamp(self.app_dir);
  // A higher stamp means the folder was updated while this older process runs. _find_newer_build
  // detects a stale process by that stamp, so overwriting it would hide the update.
  if (stamp && compare_versions(*stamp, VERSION) > 0) return;
  try {
    platform::write_file_atomic(self.app_dir / STAMP_FILE, std::string(VERSION) + "\n");
  } catch (const std::exception&) {
    // A read-only build folder is no reason not to start.
  }
}

bool same_folder(const fs::path& a, const fs::path& b) { return folder_key(a) == folder_key(b); }

// Empty when there is no local application data folder; callers test for that before appending to
// it.
fs::path _quillmark_install_dir() {
  fs::path base = platform::local_app_data();
  if (base.empty()) return {};
  return base / "Programs" / "Quillmark";
}

// Existing build folders other than the one in self.app_dir, without duplicates. The order
// matters: _preferred_exe_path takes the first that has an executable.
std::vector<fs::path> _candidate_build_dirs(const Identity& self) {
  std::vector<fs::path> wanted;
  if (fs::path install = _quillmark_install_dir(); !install.empty()) wanted.push_back(install);
  if (fs::path pf = platform::program_files_dir(); !pf.empty()) wanted.push_back(pf / "Quillmark");
  if (!self.frozen) wanted.push_back(self.app_dir / "dist" / "Quillmark");
  if (!self.developer_build_dir.empty()) wanted.push_back(self.developer_build_dir);

  std::vector<fs::path> out;
  // Starting with the build's own key keeps it out of its own candidates.
  std::vector<std::string> seen = {folder_key(self.app_dir)};
  for (const fs::path& dir : wanted) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec).lexically_normal();
    if (ec) continue;
    std::string key = folder_key(abs);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    if (is_folder(abs)) out.push_back(abs);
  }
  return out;
}

std::string _build_channel(const Identity& self) {
  // Comes first, so a frozen build inside a source tree is "dev" even when its path also contains
  // dist\Quillmark.
  if (!self.frozen || self.in_build_tree) return "dev";
  std::string key = folder_key(self.app_dir);
  if (key.find("\\dist\\quillmark") != std::string::npos) return "dist";
  if (key.find("\\programs\\quillmark") != std::string::npos) return "installed";
  if (fs::path pf = platform::program_files_dir(); !pf.empty() && key == folder_key(pf / "Quillmark")) {
    return "package";
  }
  return "portable";
}

std::optional<NewerBuild> _find_newer_build(const Identity& self) {
  // A newer stamp in the build's own folder settles the matter before other folders are looked at:
  // a restart is enough, no change of location.
  auto disk_self = _read_version_stamp(self.app_dir);
  if (disk_self && compare_versions(*disk_self, VERSION) > 0) {
    return NewerBuild{self.app_dir, *disk_self,
                      std::string("This host is still running v") + VERSION + "; v" + *disk_self +
                          " is on disk. Restart the host to use the new build.",
                      true};
  }
  const double own_time = mtime_of(self.main_file);
  std::optional<NewerBuild> best;
  for (const fs::path& dir : _candidate_build_dirs(self)) {
    auto ver_s = _read_version_stamp(dir);
    bool exe = has_exe(dir);
    if (!ver_s && !exe) continue;
    std::string reason;
    if (ver_s && compare_versions(*ver_s, VERSION) > 0) {
      reason = "v" + *ver_s + " is available at another location (this host is v" + VERSION + ").";
    } else if (ver_s && compare_versions(*ver_s, VERSION) < 0) {
      continue;
    } else {
      // Reached when the versions are equal or the folder has no stamp, so only age can decide.
      // Without an executable there must be a stamp, or the folder would have been skipped above.
      double t = exe ? mtime_of(dir / EXE_NAME) : mtime_of(dir / STAMP_FILE);
      if (!(t > own_time + NEWER_BY_SECONDS)) continue;
      reason = "A newer build exists on disk. Restart the host from that location to pick it up.";
    }
    NewerBuild found{dir, ver_s.value_or("?"), reason, false};
    // An unstamped build ranks as version 0, so a stamped one above that beats it. On equal rank
    // the earlier candidate stays.
    auto rank = [](const NewerBuild& b) { return b.version == "?" ? std::string("0") : b.version; };
    if (!best || compare_versions(rank(found), rank(*best)) > 0) best = found;
  }
  return best;
}

fs::path _preferred_exe_path(const Identity& self) {
  std::vector<fs::path> choices;
  // Listed separately because the candidates leave out the install folder when it is the running
  // build's own.
  if (fs::path install = _quillmark_install_dir(); !install.empty()) choices.push_back(install / EXE_NAME);
  for (const fs::path& dir : _candidate_build_dirs(self)) choices.push_back(dir / EXE_NAME);
  if (self.frozen) choices.push_back(self.exe_path);
  for (const fs::path& exe : choices) {
    if (!exe.empty() && is_file(exe)) return exe;
  }
  return {};
}

std::optional<UpdateSource> _best_update_source(const Identity& self) {
  const fs::path install = _quillmark_install_dir();
  const bool install_exists = !install.empty() && is_folder(install);
  // A missing install or stamp counts as version 0 with time 0, which nearly any real build
  // exceeds.
  const std::string installed_version = install.empty() ? "0" : _read_version_stamp(install).value_or("0");
  const double installed_time = install.empty() ? 0 : mtime_of(install / EXE_NAME);
  const std::string install_key = install.empty() ? "" : folder_key(install);
  const std::string app_key = folder_key(self.app_dir);

  struct Scored {
    fs::path dir;
    std::string version;
    double time;
  };
  std::optional<Scored> kept;
  for (const fs::path& dir : _candidate_build_dirs(self)) {
    if (folder_key(dir) == install_key || !has_exe(dir)) continue;
    std::string version = _read_version_stamp(dir).value_or("0");
    double t = mtime_of(dir / EXE_NAME);
    int vs_installed = compare_versions(version, installed_version);
    // Without an install folder any candidate will do. Otherwise it needs a higher version, or the
    // same version and an executable more than five seconds later. The last case admits a later
    // executable at or above the running version even if the installed stamp is higher: running
    // 1.4, installed 1.5, a fresh 1.4 qualifies.
    bool qualifies = !install_exists || vs_installed > 0 ||
                     (vs_installed == 0 && t > installed_time + NEWER_BY_SECONDS) ||
                     (compare_versions(version, VERSION) >= 0 && folder_key(dir) != app_key &&
                      t > installed_time + NEWER_BY_SECONDS);
    if (!qualifies) continue;
    if (!kept) {
      kept = Scored{dir, version, t};
      continue;
    }
    int by_version = compare_versions(version, kept->version);
    if (by_version > 0 || (by_version == 0 && t > kept->time)) kept = Scored{dir, version, t};
  }

  std::optional<fs::path> source;
  if (kept) source = kept->dir;
  if (self.frozen && has_exe(self.app_dir)) {
    bool under_dist = false;
    // Whole path components are compared, so a folder called "distribution" does not count.
    for (const auto& part : self.app_dir) {
      if (platform::folded_path(part.string()) == "dist") under_dist = true;
    }
    if (under_dist) {
      std::string running_version = _read_version_stamp(self.app_dir).value_or(VERSION);
      // A frozen build run from a dist folder offers itself unless the kept candidate has a
      // strictly higher version.
      if (!kept || folder_key(kept->dir) == app_key ||
          compare_versions(running_version, _read_version_stamp(kept->dir).value_or("0")) >= 0) {
        source = self.app_dir;
      }
    }
  }
  // In a development run the tree's own dist output wins outright, whatever the candidates above
  // offered.
  if (!self.frozen && has_exe(self.app_dir / "dist" / "Quillmark")) {
    source = self.app_dir / "dist" / "Quillmark";
  }
  if (!source) return std::nullopt;
  return UpdateSource{*source, _read_version_stamp(*source).value_or(VERSION)};
}

json _build_info(bool keep_host_alive, bool protocol_registered, const Identity& self) {
  const fs::path install = _quillmark_install_dir();
  json install_version = nullptr;
  if (!install.empty()) {
    if (auto stamp = _read_version_stamp(install)) install_version = *stamp;
  }
  auto source = _best_update_source(self);
  json update_source = nullptr;
  if (source) update_source = json{{"path", source->path.string()}, {"version", source->version}};

  json info;
  info["version"] = VERSION;
  info["path"] = self.app_dir.string();
  info["channel"] = _build_channel(self);
  info["frozen"] = self.frozen;
  // The cached text keeps the date read at its first use, even if the file is replaced while the
  // process runs; other identities are read afresh.
  info["updated"] = &self == &running_identity() ? LAST_UPDATED() : month_year_of(self.main_file);
  info["newer_build"] = newer_build_json(_find_newer_build(self));
  info["keep_host_alive"] = keep_host_alive;
  info["install_dir"] = install.string();
  info["install_version"] = install_version;
  info["protocol_registered"] = protocol_registered;
  info["update_source"] = update_source;
  info["can_update_install"] = source.has_value();
  info["exe_hint"] = _preferred_exe_path(self).string();
  return info;
}

}  // namespace quillmark::builds
