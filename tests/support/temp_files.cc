/*
 * Gives tests a temporary folder, an environment variable set for a scope, and today's date. The
 * two classes act in their constructors and undo it in their destructors.
 */
#include "tests/support/temp_files.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "platform/paths.h"

namespace quillmark::testing {

namespace fs = std::filesystem;

std::string local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

TempDir::TempDir() {
  fs::path base = fs::temp_directory_path();
  std::string pattern = (base / "quillmark_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Lets a folder that a test made read-only be emptied.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  old_ = platform::env(name_.c_str());
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset before is removed, not left empty.
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace quillmark::testing
