// What a relaunch, a registration or an update may start or register: only a Quillmark build
// where this host's own discovery looks for builds. A page (or anything that got hold of its
// secret) must not be able to make the host run, register or install a program of its choice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "builds/build_info.h"

namespace quillmark::builds {

// Why `exe` is no build this host starts or registers, in the user's words; nullopt when it is:
// the executable of a build folder that discovery finds (the install folder included), the
// folder carrying a version stamp, the file a regular one of the user's that nobody else can
// change.
std::optional<std::string> _refused_build_exe(const std::filesystem::path& exe,
                                              const Identity& self = running_identity());

// Why `source` is no folder an update copies into `install`; nullopt when it may: a build
// folder as above other than the install folder, neither inside it nor holding it.
std::optional<std::string> _refused_update_source(const std::filesystem::path& source,
                                                  const std::filesystem::path& install,
                                                  const Identity& self = running_identity());

}  // namespace quillmark::builds
