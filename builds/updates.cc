#include "builds/updates.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/url_handler.h"

namespace quillmark::builds {

namespace fs = std::filesystem;

namespace {

constexpr const char* STAMP_FILE = "version.txt";
// How long a relaunched host keeps serving, so that its answer reaches the page.
constexpr auto END_AFTER = std::chrono::milliseconds(800);

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal();
}

// The icon the handler's entry shows: the brand's logo beside the executable, when there.
fs::path icon_beside(const fs::path& exe) {
  fs::path icon = exe.parent_path() / "brand" / "logo.svg";
  return is_file(icon) ? icon : fs::path();
}

platform::UrlHandler handler_for(const fs::path& exe) {
  return {PROTOCOL_SCHEME, HANDLER_DESKTOP_FILE, "Quillmark", exe, icon_beside(exe)};
}

// A file of the install folder that cannot be opened for writing (a running executable is
// "text file busy", a locked one a permission error) is replaced whole: a ".new" copy beside
// it, then a rename, which a running program does not prevent. When that fails too the
// ".new" copy stays and the old file is left as it was.
void copy_one_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    const bool busy = ec == std::errc::text_file_busy || ec == std::errc::permission_denied ||
                      ec == std::errc::operation_not_permitted;
    if (!busy) throw fs::filesystem_error("cannot copy file", from, to, ec);
    fs::path fresh = to;
    fresh += ".new";
    fs::copy_file(from, fresh, fs::copy_options::overwrite_existing);  // throws: the source is at fault
    std::error_code rename_ec;
    fs::rename(fresh, to, rename_ec);
    if (rename_ec) return;
  }
  // Times and modes as the source has them; a copy that could not be given them is still a copy.
  fs::last_write_time(to, fs::last_write_time(from), ec);
  fs::permissions(to, fs::status(from).permissions(), fs::perm_options::replace, ec);
}

void copy_tree(const fs::path& source, const fs::path& install) {
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path target = install / fs::relative(it->path(), source);
    if (it->is_directory()) {
      fs::create_directories(target);
    } else {
      copy_one_file(it->path(), target);
    }
  }
}

void stamp_folder(const fs::path& folder, const std::string& version) {
  try {
    platform::write_file_atomic(folder / STAMP_FILE, version + "\n");
  } catch (const std::exception&) {
    // The copy is what counts; a stamp that could not be written reads as none.
  }
}

std::string xdg_mime_program() {
  auto named = platform::env("QUILLMARK_XDG_MIME");
  return named ? *named : "xdg-mime";
}

// The files the script moves into place to register the installed executable: the desktop
// entry and mimeapps.list as it reads now plus the handler's line, each prepared beside its
// target when the script is written. Empty paths when the user's folders are unknown.
struct PreparedRegistration {
  fs::path entry, entry_new, list, list_new;
};

PreparedRegistration prepared_registration() {
  const fs::path apps = platform::user_applications_dir();
  const fs::path list = platform::user_mimeapps_file();
  if (apps.empty() || list.empty()) return {};
  const fs::path entry = apps / HANDLER_DESKTOP_FILE;
  return {entry, entry.string() + ".new", list, list.string() + ".new"};
}

// The script's lines that register the installed executable: the prepared desktop entry
// moved into place, made the default with xdg-mime, or else the prepared mimeapps.list moved
// into place. Nothing of another file's text enters the script, so no line of mimeapps.list
// can end up run by it.
std::string registration_lines() {
  const PreparedRegistration files = prepared_registration();
  if (files.entry.empty()) return "";
  const std::string mime = std::string("x-scheme-handler/") + PROTOCOL_SCHEME;
  std::string s;
  s += "mv -f -- " + shell_quote(files.entry_new.string()) + " " + shell_quote(files.entry.string()) + "\n";
  const std::string move_list =
      "  mv -f -- " + shell_quote(files.list_new.string()) + " " + shell_quote(files.list.string()) + "\n";
  const std::string program = xdg_mime_program();
  if (program.empty()) return s + "{\n" + move_list + "}\n";
  s += "if command -v " + shell_quote(program) + " >/dev/null 2>&1 && " + shell_quote(program) + " default " +
       shell_quote(HANDLER_DESKTOP_FILE) + " " + shell_quote(mime) + " >/dev/null 2>&1; then\n";
  s += "  rm -f -- " + shell_quote(files.list_new.string()) + "\n";
  s += "else\n";
  s += move_list;
  s += "fi\n";
  return s;
}

}  // namespace

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string reconnect_argument(int port) {
  return "quillmark://reconnect?port=" + std::to_string(port) + "&force=1";
}

bool _protocol_registered(platform::UrlHandlers& handlers) { return handlers.registered(PROTOCOL_SCHEME); }

fs::path _register_quillmark_protocol(platform::UrlHandlers& handlers, const fs::path& exe,
                                      const Identity& self) {
  fs::path chosen = exe.empty() ? _preferred_exe_path(self) : exe;
  if (chosen.empty() || !is_file(chosen)) throw std::runtime_error("No Quillmark.exe found to register.");
  chosen = absolute_of(chosen);
  handlers.register_handler(handler_for(chosen));
  return chosen;
}

std::string _copy_quillmark_build(const fs::path& source_in, const fs::path& install_in) {
  const fs::path source = absolute_of(source_in);
  const fs::path install = absolute_of(install_in);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) throw std::runtime_error("Source build not found: " + source.string());
  if (!is_file(source / EXE_NAME)) throw std::runtime_error("Quillmark.exe missing in " + source.string());
  if (same_folder(source, install)) throw std::runtime_error("Source and install folder are the same.");

  fs::create_directories(install);
  copy_tree(source, install);
  std::string version = _read_version_stamp(source).value_or(VERSION);
  stamp_folder(install, version);
  if (fs::is_directory(install / "_internal", ec)) stamp_folder(install / "_internal", version);
  return version;
}

void _spawn_quillmark(platform::ProcessStarter& processes, const fs::path& exe_in,
                      const std::vector<std::string>& args, bool end_this_process) {
  const fs::path exe = absolute_of(exe_in);
  if (!is_file(exe)) throw std::runtime_error("Executable not found: " + exe.string());
  std::vector<std::string> argv = {exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  processes.start_detached(argv, exe.parent_path());
  if (end_this_process) processes.end_this_process_after(END_AFTER);
}

std::string deferred_install_script(const fs::path& source, const fs::path& install, int port,
                                    const fs::path& script) {
  const fs::path exe = install / EXE_NAME;
  std::string s;
  s += "#!/bin/sh\n";
  s += "# Installs a Quillmark build once the host that ran from the install folder has let go.\n";
  s += "sleep 2\n";
  s += "mkdir -p -- " + shell_quote(install.string()) + "\n";
  // A busy file gets two more tries, a second apart; then the script goes on regardless.
  s += "tries=0\n";
  s += "until cp -R -p --remove-destination -- " + shell_quote(source.string()) + "/. " +
       shell_quote(install.string()) + "/ 2>/dev/null; do\n";
  s += "  tries=$((tries + 1))\n";
  s += "  [ \"$tries\" -gt 2 ] && break\n";
  s += "  sleep 1\n";
  s += "done\n";
  s += registration_lines();
  s += "cd -- " + shell_quote(install.string()) + " && setsid " + shell_quote(exe.string()) + " " +
       shell_quote(reconnect_argument(port)) + " </dev/null >/dev/null 2>&1 &\n";
  s += "rm -f -- " + shell_quote(script.string()) + "\n";
  return s;
}

void _prepare_deferred_registration(const fs::path& installed_exe) {
  const PreparedRegistration files = prepared_registration();
  if (files.entry.empty()) return;
  fs::create_directories(files.entry.parent_path());
  fs::create_directories(files.list.parent_path());
  platform::write_file_atomic(files.entry_new, platform::url_handler_entry(handler_for(installed_exe)));
  const std::string mime = std::string("x-scheme-handler/") + PROTOCOL_SCHEME;
  platform::write_file_atomic(
      files.list_new, platform::with_default_application(platform::read_file(files.list).value_or(""), mime,
                                                         HANDLER_DESKTOP_FILE));
}

fs::path _write_deferred_install_script(platform::ProcessStarter& processes, const fs::path& source,
                                        const fs::path& install, int port) {
  fs::path script = platform::temp_dir() / DEFERRED_SCRIPT_NAME;
  _prepare_deferred_registration(absolute_of(install) / EXE_NAME);
  // In the temporary folder, the script is the user's alone like every file there.
  platform::write_file_atomic(
      script, deferred_install_script(absolute_of(source), absolute_of(install), port, script),
      platform::FileAccess::owner_only);
  processes.start_detached({"/bin/sh", script.string()}, platform::temp_dir());
  return script;
}

}  // namespace quillmark::builds
