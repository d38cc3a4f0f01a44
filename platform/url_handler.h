// Whether this desktop sends a URL scheme (quillmark://...) to a registered program.
#pragma once

#include <string>

namespace quillmark::platform {

// True when the desktop's default handler of x-scheme-handler/<scheme> (mimeapps.list in
// XDG_CONFIG_HOME, then the other XDG places) is a .desktop file that exists in an XDG
// applications folder and has a non-empty Exec line. Reads files only, so it is cheap
// enough for every build-info answer. Any unreadable file counts as not registered.
bool url_scheme_registered(const std::string& scheme);

}  // namespace quillmark::platform
