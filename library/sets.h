// Saved report sets: the entries of the sets file (library/sets_file.h holds its other
// upkeep), the set's folder under SAVED_FILES_DIR and the names of the files kept there.
//
// Every change is a read-modify-write of the whole file under its lock, and a file that
// exists but does not hold a list of sets is never written over: the user's sets in it
// would be lost.
#pragma once

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmark::library {

using json = nlohmann::ordered_json;

// The sets file exists but cannot be read, does not parse, or is not a list.
class SetsFileUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every entry that has a text `name`, sorted by lower-cased name; an empty list when the
// file is missing, unreadable or not a list.
json list_sets(const std::filesystem::path& sets_file);

// The stored sets for a change made under the file's lock: [] for a missing file. Throws
// SetsFileUnusable for a file that is there but holds no list.
json sets_for_change(const std::filesystem::path& sets_file);

// The entry whose lower-cased name equals `name` lower-cased, or null.
json find_set(const std::filesystem::path& sets_file, const std::string& name);

// Replaces every entry of the same name (letter case ignored) by `entry`, sorted by
// lower-cased name. Throws SetsFileUnusable for an existing file that is no list of sets.
void upsert_set(const std::filesystem::path& sets_file, json entry);

// Removes every entry of that name (letter case ignored); no entry is no error. Throws
// SetsFileUnusable as upsert_set does.
void delete_set_by_name(const std::filesystem::path& sets_file, const std::string& name);

// The set name with everything but letters, digits, "_", blanks and "-" removed, trimmed,
// blanks made "_", cut to 60 characters; "set" when nothing is left.
std::string set_slug(const std::string& name);

// The folder name (inside SAVED_FILES_DIR) of the set `name`: the one its entry records,
// else its slug, else, when another set already uses that folder, the slug with the first
// free suffix "_2", "_3", ... Call under the sets file's lock with the file's sets.
std::string set_folder_name(const json& sets, const std::string& name);

// A saved copy's stem: the stem of `original_name` with every character that is not a
// letter, digit, "_" or "-" made "_".
std::string safe_copy_stem(const std::string& original_name);

// `stem` + `suffix`, or with "_2", "_3", ... before the suffix when that name (compared
// in lower case) is already in `taken`; the name chosen joins `taken`.
std::string distinct_file_name(const std::string& stem, const std::string& suffix,
                               std::set<std::string>& taken);

}  // namespace quillmark::library
