// Whether this desktop sends a URL scheme (quillmark://...) to a registered program.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quillmark::platform {

// True when the desktop's handler of x-scheme-handler/<scheme> is a .desktop file that
// exists in an XDG applications folder and has a non-empty Exec line. The handler is the
// one `xdg-mime query default` resolves (QUILLMARK_XDG_MIME names another program, empty
// for none), so an installed package's entry counts; without xdg-mime, the one the
// mimeapps.list files name, else the first of the mimeinfo.cache files. Any unreadable
// file counts as not registered.
bool url_scheme_registered(const std::string& scheme);

// A program that handles one URL scheme, as a desktop entry describes it.
struct UrlHandler {
  std::string scheme;          // "quillmark"
  std::string desktop_file;    // the entry's file name, "quillmark.desktop"
  std::string name;            // the entry's Name
  std::filesystem::path exe;   // absolute; started with the URL as its one argument
  std::filesystem::path icon;  // optional
};

// The folder where this user's desktop entries live: $XDG_DATA_HOME/applications, else
// ~/.local/share/applications. Empty without either.
std::filesystem::path user_applications_dir();
// This user's mimeapps.list: $XDG_CONFIG_HOME/mimeapps.list, else ~/.config/mimeapps.list.
std::filesystem::path user_mimeapps_file();

// The text of the handler's desktop entry (NoDisplay: it is no menu item).
std::string url_handler_entry(const UrlHandler& handler);
// One argument of an Exec line, quoted (only when a reserved character requires it) and
// escaped as freedesktop.org's Desktop Entry format asks, so that the launching desktop
// passes exactly this text (a path with blanks, quotes, % or $ included).
std::string desktop_exec_argument(const std::string& argument);
// mimeapps.list text with `mime` made to open `desktop_file` by default: the entry in
// [Default Applications] replaced or added, every other line kept as it was.
std::string with_default_application(const std::string& mimeapps, const std::string& mime,
                                     const std::string& desktop_file);

// Writes the handler's desktop entry and makes it the user's default for its scheme: with
// xdg-mime when it is there (QUILLMARK_XDG_MIME names another program, empty for none),
// else by editing mimeapps.list; both files are replaced atomically. Then the scheme is
// resolved again, as url_scheme_registered does. Throws std::runtime_error naming the file
// that could not be written, or the entry the scheme still resolves to.
void register_url_handler(const UrlHandler& handler);

// The user's URL scheme handlers as platform::Env gives them, so that a route which
// registers one can be run in a test without touching the desktop's files.
class UrlHandlers {
 public:
  virtual ~UrlHandlers() = default;
  // As url_scheme_registered.
  virtual bool registered(const std::string& scheme) = 0;
  // As register_url_handler.
  virtual void register_handler(const UrlHandler& handler) = 0;
};

// The desktop's: the functions above, on the files of the XDG folders as they are at the call.
std::unique_ptr<UrlHandlers> make_xdg_url_handlers();

}  // namespace quillmark::platform
