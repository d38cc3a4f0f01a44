/*
 * Keeps the saved sets as a JSON array in one file and picks names for their folders and copied
 * files. Names are compared in lower case throughout. The readers, list_sets and find_set, treat
 * an unusable file as empty, while upsert_set and delete_set_by_name go through sets_for_change,
 * which throws instead, so that a damaged file is not overwritten with a nearly empty list. Both
 * changers hold the JsonFileLock from the read to the write.
 */
#include "library/sets.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/json_file.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::library {

namespace fs = std::filesystem;

namespace {

// Entries failing this test are hidden by list_sets but kept when the file is changed.
bool has_text_name(const json& entry) {
  return entry.is_object() && entry.contains("name") && entry["name"].is_string();
}

std::string lower_name(const json& entry) {
  return has_text_name(entry) ? platform::lower_text(entry["name"].get<std::string>()) : std::string();
}

}  // namespace

json sets_for_change(const fs::path& sets_file) {
  std::error_code ec;
  if (!fs::exists(sets_file, ec)) return json::array();
  auto sets = platform::read_json_file(sets_file);
  if (!sets || !sets->is_array()) {
    throw SetsFileUnusable(
        "The saved sets file " + sets_file.string() +
        " cannot be read as a list of sets, so nothing was changed in it. Repair or remove it, "
        "then try again.");
  }
  return *sets;
}

namespace {

void sort_by_name(json& sets) {
  std::vector<std::pair<std::string, json>> keyed;
  // std::move is only a cast here: the entry is emptied inside emplace_back, after lower_name has
  // returned its key. Nameless entries have the key "" and sort first.
  for (auto& entry : sets) keyed.emplace_back(lower_name(entry), std::move(entry));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  sets = json::array();
  for (auto& [name, entry] : keyed) sets.push_back(std::move(entry));
}

// The sets without those named `lowered` (entries without a name are kept as they are).
json without_name(const json& sets, const std::string& lowered) {
  json kept = json::array();
  for (const json& entry : sets) {
    if (!has_text_name(entry) || lower_name(entry) != lowered) kept.push_back(entry);
  }
  return kept;
}

// The folder an entry's files live in: the one recorded, else its slug (sets saved before
// folders were recorded).
std::string folder_of(const json& entry) {
  // A recorded folder is used only as a plain name inside SAVED_FILES_DIR: a hand-edited
  // "../x" must never send the set's files out of the data tree.
  std::string recorded = platform::text_member(entry, "folder");
  if (!recorded.empty() && recorded != "." && recorded != ".." &&
      recorded.find_first_of("/\\") == std::string::npos && recorded.find('\0') == std::string::npos) {
    return recorded;
  }
  return set_slug(platform::text_member(entry, "name"));
}

}  // namespace

json list_sets(const fs::path& sets_file) {
  auto sets = platform::read_json_file(sets_file);
  json listed = json::array();
  if (!sets || !sets->is_array()) return listed;
  for (const json& entry : *sets) {
    if (has_text_name(entry)) listed.push_back(entry);
  }
  sort_by_name(listed);
  return listed;
}

json find_set(const fs::path& sets_file, const std::string& name) {
  const std::string lowered = platform::lower_text(name);
  for (const json& entry : list_sets(sets_file)) {
    if (lower_name(entry) == lowered) return entry;
  }
  return nullptr;
}

void upsert_set(const fs::path& sets_file, json entry) {
  // Taken before the read: a change made by another lock holder between read and write would
  // otherwise be lost.
  platform::JsonFileLock lock(sets_file);
  // Saving "Board" replaces "BOARD", since the old entry is dropped by its lower-case name.
  json sets = without_name(sets_for_change(sets_file), lower_name(entry));
  sets.push_back(std::move(entry));
  sort_by_name(sets);
  platform::write_json_file(sets_file, sets);
}

void delete_set_by_name(const fs::path& sets_file, const std::string& name) {
  platform::JsonFileLock lock(sets_file);
  const json sets = sets_for_change(sets_file);
  json kept = without_name(sets, platform::lower_text(name));
  // without_name only removes, so equal sizes mean that the name was not found and the file is
  // left untouched.
  if (kept.size() != sets.size()) platform::write_json_file(sets_file, kept);
}

std::string set_slug(const std::string& name) {
  // Trimmed before blanks are replaced, so outer blanks do not turn into "_".
  const std::string kept = platform::trim(platform::keep_word_characters(name, "_-", true, ""));
  // Only white space is left to replace: each blank becomes one "_".
  std::string underscored = platform::keep_word_characters(kept, "_-", false, "_");
  // The first 60 characters, never cutting a UTF-8 sequence.
  size_t characters = 0;
  for (size_t i = 0; i < underscored.size(); ++i) {
    if ((static_cast<unsigned char>(underscored[i]) & 0xC0) != 0x80 && characters++ == 60) {
      underscored.resize(i);
      break;
    }
  }
  return underscored.empty() ? "set" : underscored;
}

std::string set_folder_name(const json& sets, const std::string& name) {
  const std::string lowered = platform::lower_text(name);
  std::set<std::string> taken;
  for (const json& entry : sets) {
    if (!entry.is_object()) continue;
    // A set that already exists gets its own folder back, not a new one.
    if (has_text_name(entry) && lower_name(entry) == lowered) return folder_of(entry);
    taken.insert(platform::lower_text(folder_of(entry)));
  }
  const std::string slug = set_slug(name);
  std::string folder = slug;
  // With "board" and "board_2" taken, the slug "Board" gives "Board_3". Lower case is compared
  // because some file systems treat both spellings as one folder.
  for (int n = 2; taken.count(platform::lower_text(folder)); ++n) folder = slug + "_" + std::to_string(n);
  return folder;
}

std::string safe_copy_stem(const std::string& original_name) {
  return platform::keep_word_characters(fs::path(original_name).stem().string(), "_-", false, "_");
}

// `taken` holds lower-case names and is carried by the caller from one call to the next. With
// "budget.pdf" in it, "Budget" and ".pdf" give "Budget_2.pdf", which is then added as
// "budget_2.pdf".
std::string distinct_file_name(const std::string& stem, const std::string& suffix,
                               std::set<std::string>& taken) {
  std::string name = stem + suffix;
  for (int n = 2; taken.count(platform::lower_text(name)); ++n)
    name = stem + "_" + std::to_string(n) + suffix;
  taken.insert(platform::lower_text(name));
  return name;
}

}  // namespace quillmark::library
