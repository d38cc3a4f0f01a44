#include "library/sets_file.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/json_file.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::library {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The whole sets file, parsed; throws when it cannot be read or does not parse.
json read_sets_text(const fs::path& sets_file) {
  auto text = platform::read_file(sets_file);
  if (!text) throw std::runtime_error("cannot read " + sets_file.string());
  return json::parse(*text);
}

// Splits a stored path at both kinds of slash, dropping empty parts.
std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// A set's name as compared with others: lower case. A set without a text name cannot be
// compared, which stops the merge.
std::string lower_name(const json& set, bool absent_is_empty) {
  if (!set.is_object()) throw std::runtime_error("a saved set is not an object");
  auto it = set.find("name");
  if (it == set.end() && absent_is_empty) return "";
  if (it == set.end()) throw std::runtime_error("a saved set has no 'name'");
  if (!it->is_string()) throw std::runtime_error("a saved set's 'name' is not text");
  return platform::lower_text(it->get<std::string>());
}

json sorted_by_name(json sets) {
  std::vector<std::pair<std::string, json>> keyed;
  for (auto& set : sets) keyed.emplace_back(lower_name(set, true), std::move(set));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json sorted = json::array();
  for (auto& [name, set] : keyed) sorted.push_back(std::move(set));
  return sorted;
}

}  // namespace

void ensure_sets_file(const fs::path& sets_file) {
  platform::JsonFileLock lock(sets_file);
  if (entry_exists(sets_file)) {
    auto text = platform::read_file(sets_file);
    if (!text) throw std::runtime_error("cannot read " + sets_file.string());
    if (json::accept(*text)) return;
  }
  // What can still be read of a damaged file stays; the damaged file is kept beside it.
  platform::update_json_file(sets_file, [](json& sets) {
    if (sets.is_null()) sets = json::array();
    return true;
  });
}

size_t merge_old_sets(const fs::path& old_file, const fs::path& sets_file) {
  json old_sets = read_sets_text(old_file);
  if (!old_sets.is_array() || old_sets.empty()) return 0;
  platform::JsonFileLock lock(sets_file);
  json current = platform::read_json_file(sets_file).value_or(json::array());
  if (!current.is_array()) throw std::runtime_error(sets_file.string() + " does not hold a list");
  std::set<std::string> names;
  for (const auto& set : current) names.insert(lower_name(set, false));
  size_t added = 0;
  for (const auto& set : old_sets) {
    if (!set.is_object()) continue;
    // Each name once: two old sets differing only in letter case would make loading by
    // name ambiguous.
    if (!names.insert(lower_name(set, true)).second) continue;
    current.push_back(set);
    ++added;
  }
  if (added > 0) platform::write_json_file(sets_file, sorted_by_name(std::move(current)));
  return added;
}

std::optional<std::string> repath_under(const std::string& path, const fs::path& old_root,
                                        const fs::path& new_root) {
  if (path.empty()) return std::nullopt;
  std::string root = old_root.string();
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  if (root.empty()) return std::nullopt;
  if (platform::folded_path(path).rfind(platform::folded_path(root) + "\\", 0) != 0) return std::nullopt;
  // The relative part is cut by parts, not by bytes: lower case can change a text's
  // length in UTF-8.
  std::vector<std::string> parts = path_parts(path);
  fs::path result = new_root;
  for (size_t i = path_parts(root).size(); i < parts.size(); ++i) result /= parts[i];
  return result.string();
}

void rewrite_set_paths(const fs::path& sets_file, const fs::path& old_saved_root,
                       const fs::path& saved_files_dir) {
  try {
    platform::JsonFileLock lock(sets_file);
    if (!entry_exists(sets_file)) return;
    json sets = read_sets_text(sets_file);
    if (!sets.is_array()) throw std::runtime_error(sets_file.string() + " does not hold a list");
    bool changed = false;
    auto repath = [&](json& holder, const char* key) {
      auto it = holder.find(key);
      if (it == holder.end() || !it->is_string()) return;
      if (auto moved = repath_under(it->get<std::string>(), old_saved_root, saved_files_dir)) {
        *it = *moved;
        changed = true;
      }
    };
    for (auto& set : sets) {
      if (!set.is_object()) continue;
      auto files = set.find("files");
      if (files != set.end() && files->is_array()) {
        for (auto& file : *files) {
          if (file.is_object()) repath(file, "path");
        }
      }
      auto title = set.find("title_config");
      if (title != set.end() && title->is_object()) repath(*title, "logo_path");
    }
    if (!changed) return;
    platform::write_json_file(sets_file, sets);
    platform::diagnostic("migrate", "Updated file paths in " + sets_file.string());
  } catch (const std::exception& e) {
    platform::diagnostic("migrate", std::string("_rewrite_set_paths: ") + e.what());
  }
}

}  // namespace quillmark::library
