/*
 * Sweeps files and folders that an ended run left behind. remove_leftovers drives two kinds of
 * directory scan: remove_matching deletes single files that pass a name test,
 * remove_office_folders deletes whole trees. Both test the name first and look up kind and age on
 * disk only for names that match. Errors land in error_code values, so an entry that cannot be
 * examined or deleted stays where it is and the scan goes on.
 */
#include "service/state/leftovers.h"

#include <cctype>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "conversion/temp_names.h"
#include "platform/office.h"

namespace quillmark::service {

namespace fs = std::filesystem;

namespace {

bool old_enough(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec) return false;
  const auto written = entry.last_write_time(ec);
  // The age must exceed the limit: a file written 23 hours ago stays, one written 25 hours ago
  // goes. A write time in the future gives a negative age, so that file stays too.
  return !ec && fs::file_time_type::clock::now() - written > LEFTOVER_AGE;
}

int remove_matching(const fs::path& folder, bool (*matches)(const std::string&)) {
  int removed = 0;
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the body never runs and the count stays 0.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!matches(it->path().filename().string()) || !old_enough(*it)) continue;
    std::error_code gone;
    // The separate error_code matters: a failed delete stored in ec would end the loop through its
    // condition.
    if (fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

bool is_conversion_file_name(const std::string& name) {
  for (const char* prefix : conversion::CONVERSION_TEMP_PREFIXES) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

bool is_leftover_in_temp(const std::string& name) {
  return is_temporary_name(name) || is_partial_write_name(name) || is_conversion_file_name(name);
}

// mkdtemp's name for an instance folder: the prefix and six letters or digits.
bool is_office_folder_name(const std::string& name) {
  const size_t prefix = std::strlen(platform::OFFICE_FOLDER_PREFIX);
  if (name.size() != prefix + 6 || !name.starts_with(platform::OFFICE_FOLDER_PREFIX)) return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    // The cast is needed because isalnum is undefined for negative char values, which bytes of
    // non-ASCII names can have.
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// A folder that this user made and that is not a link: only then is what is below it
// this program's to remove.
bool own_old_folder(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test, where stat
  // would have followed it.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  return !ec && fs::file_time_type::clock::now() - written > LEFTOVER_AGE;
}

int remove_office_folders(const fs::path& temp_dir) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_office_folder_name(it->path().filename().string()) || !own_old_folder(it->path())) continue;
    std::error_code gone;
    // On error remove_all returns the largest uintmax_t, which is also above 0, so the error code
    // has to be checked as well. A whole tree counts as one.
    if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
  }
  return removed;
}

}  // namespace

bool is_temporary_name(const std::string& name) {
  if (!name.ends_with(".pdf")) return false;
  for (const char* prefix :
       {REPORT_TEMP_PREFIX, VIEW_COPY_PREFIX, ANALYSIS_PDF_PREFIX, INDEX_PREVIEW_PREFIX}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

bool is_partial_write_name(const std::string& name) {
  // "." + file name + "." + six characters of mkstemp + ".tmp"
  constexpr size_t UNIQUE = 6;
  // The shortest match has 13 characters, such as ".a.Ab12Cd.tmp": there unique_at is 13 - 4 - 6 =
  // 3, the dot before it is at 2 and positions 3 to 8 are checked. Testing the length first keeps
  // the unsigned subtraction below from wrapping.
  if (name.size() < 1 + 1 + 1 + UNIQUE + 4 || name[0] != '.' || !name.ends_with(".tmp")) return false;
  const size_t unique_at = name.size() - 4 - UNIQUE;
  if (name[unique_at - 1] != '.') return false;
  for (size_t i = unique_at; i < unique_at + UNIQUE; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

int remove_leftovers(const fs::path& temp_dir, const std::vector<fs::path>& written) {
  int removed =
      temp_dir.empty() ? 0 : remove_matching(temp_dir, is_leftover_in_temp) + remove_office_folders(temp_dir);
  for (const fs::path& folder : written) {
    // temp_dir was already scanned with a test that includes partial writes. Paths are compared as
    // spelled, so another spelling of the same folder is scanned again.
    if (!folder.empty() && folder != temp_dir) removed += remove_matching(folder, is_partial_write_name);
  }
  return removed;
}

}  // namespace quillmark::service
