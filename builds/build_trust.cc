#include "builds/build_trust.h"

#include <vector>

#include "platform/files.h"

namespace quillmark::builds {

namespace fs = std::filesystem;

namespace {

fs::path real_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  return ec ? fs::path() : real;
}

// The folders discovery finds builds in, and this build's own when it is a distribution.
bool is_build_folder(const fs::path& folder, const Identity& self) {
  const fs::path real = real_folder(folder);
  if (real.empty()) return false;
  std::vector<fs::path> known = _candidate_build_dirs(self);
  if (fs::path install = _quillmark_install_dir(); !install.empty()) known.push_back(install);
  if (self.frozen) known.push_back(self.app_dir);
  for (const fs::path& dir : known) {
    if (same_folder(real_folder(dir), real)) return true;
  }
  return false;
}

// Whether `inner` is `outer` or lies somewhere inside it.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  const fs::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<std::string> _refused_build_exe(const fs::path& exe, const Identity& self) {
  const std::string refused = exe.string() + " is not a Quillmark build: ";
  if (exe.filename() != EXE_NAME) return refused + "its name is not " + EXE_NAME + ".";
  const fs::path folder = exe.parent_path();
  if (!is_build_folder(folder, self)) {
    return refused + "it is not in the install folder or a build folder Quillmark looks in.";
  }
  if (!_read_version_stamp(folder)) return refused + "its folder has no version stamp.";
  if (!platform::is_own_unshared_program(exe)) {
    return refused + "it must be a program file of your own that no other account can change.";
  }
  return std::nullopt;
}

std::optional<std::string> _refused_update_source(const fs::path& source, const fs::path& install,
                                                  const Identity& self) {
  const fs::path real_source = real_folder(source);
  const fs::path real_install = real_folder(install);
  if (same_folder(real_source, real_install)) return "Source and install folder are the same.";
  if (lies_within(real_source, real_install) || lies_within(real_install, real_source)) {
    return "The update source " + source.string() + " must not hold the install folder or lie inside it.";
  }
  return _refused_build_exe(source / EXE_NAME, self);
}

}  // namespace quillmark::builds
