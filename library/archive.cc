/*
 * Stores PDF reports in a folder and describes them in a JSON index keyed by set name and day.
 * Both storing functions pass a writer callback and a page count to archive_written, which holds
 * the index lock while it loads the index, compares page counts, picks a file name, writes the PDF
 * and saves the index. Listing and lookup do not take that lock. File names read back from the
 * index go through archive_file_of, so an edited entry cannot lead outside the folder.
 */
#include "library/archive.h"

#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <system_error>

#include "assembly/pdf_inspect.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/json_file.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::library {

namespace fs = std::filesystem;

namespace {

// A PDF that cannot be counted has 0 pages, so under keeps_earlier an earlier copy with even one
// recorded page wins over it.
long long page_count(const std::string& pdf) {
  try {
    return assembly::count_pages(std::make_shared<const std::string>(pdf), "archived report");
  } catch (const std::exception&) {
    return 0;
  }
}

// Both kinds of slash and the dot names are refused so that the name, joined to the archive
// folder, stays directly inside it. A NUL would cut the name short once it is passed to the system
// as a C string.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The file for `key`: the rule's name unless another key's entry holds a file of that
// name (letter case ignored), then the first free "_2", "_3", ... before ".pdf".
std::string file_for_key(const json& idx, const std::string& key, const std::string& preferred) {
  // If another key holds "a_2024-01-05.pdf", a preferred "A_2024-01-05.pdf" is taken and the
  // result is "A_2024-01-05_2.pdf". The key's own entry is skipped, so archiving again on the same
  // day can reuse its name.
  std::set<std::string> taken;
  for (const auto& [other, entry] : idx.items()) {
    if (other != key) taken.insert(platform::lower_text(platform::text_member(entry, "file")));
  }
  // Cuts the four characters of ".pdf", so the preferred name must end in it, as archive_file_name
  // ensures.
  const std::string stem = preferred.substr(0, preferred.size() - 4);
  std::string name = preferred;
  for (int n = 2; taken.count(platform::lower_text(name)); ++n)
    name = stem + "_" + std::to_string(n) + ".pdf";
  return name;
}

// The key's earlier file when the new one has another name, unless another entry names
// that file too (a hand-edited index): it is not this key's alone to remove.
void remove_older_file(const ArchiveFolder& archive, const json& idx, const std::string& key,
                       const std::string& file) {
  // The index is const here, and a const lookup needs the member to exist: callers check contains
  // first.
  auto older = archive_file_of(archive, idx[key]);
  if (!older || older->filename().string() == file) return;
  const std::string older_name = platform::lower_text(older->filename().string());
  for (const auto& [other, entry] : idx.items()) {
    if (other != key && platform::lower_text(platform::text_member(entry, "file")) == older_name) return;
  }
  std::error_code ignored;
  fs::remove(*older, ignored);
}

}  // namespace

ArchiveTime archive_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct rather than a buffer shared between threads.
  localtime_r(&now, &local);
  // The date needs 11 bytes and the stamp 17, each with its closing NUL.
  char date[16], stamp[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  return {date, stamp};
}

// The set name goes in as it is, not cleaned for a file name. Two names that clean to the same
// file name therefore keep separate entries, and file_for_key then gives them separate files.
std::string _archive_key(const std::string& set_name, const std::string& date_key) {
  return (set_name.empty() ? "_unsaved_" : set_name) + "|" + date_key;
}

std::string archive_file_name(const std::string& set_name, const std::string& date_key) {
  const std::string safe = platform::safe_file_name_part(set_name.empty() ? "Unsaved" : set_name, true);
  return (safe.empty() ? "Board_Report" : safe) + "_" + date_key + ".pdf";
}

json _archive_load_index(const ArchiveFolder& archive) {
  auto idx = platform::read_json_file(archive.index);
  return idx && idx->is_object() ? *idx : json::object();
}

void _archive_save_index(const ArchiveFolder& archive, const json& idx) {
  fs::create_directories(archive.dir);
  platform::write_json_file(archive.index, idx);
}

namespace {

// The pages of the key's earlier copy when its file is still there, else 0.
long long earlier_pages(const ArchiveFolder& archive, const json& idx, const std::string& key) {
  // 0 also covers a page count that is missing or not a whole number, and it never beats the new
  // report in the comparison that follows.
  if (!idx.contains(key)) return 0;
  auto file = archive_file_of(archive, idx[key]);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return 0;
  const auto& entry = idx[key];
  auto pages = entry.is_object() ? entry.find("pages") : entry.end();
  return pages != entry.end() && pages->is_number_integer() ? pages->get<long long>() : 0;
}

// Stores the report that `write` writes to the path it is given, under its set name and day.
ArchivedReport archive_written(const ArchiveFolder& archive,
                               const std::function<void(const fs::path&)>& write, long long pages,
                               size_t size, const std::string& set_name, const std::string& report_type,
                               const ArchiveTime& when, SmallerReport smaller, const json& fingerprints) {
  fs::create_directories(archive.dir);
  // Held from loading to saving: if the index were read before the lock, an entry saved by another
  // writer in between would be lost when this copy is written back.
  platform::JsonFileLock lock(archive.index);
  json idx = _archive_load_index(archive);
  const std::string key = _archive_key(set_name, when.date);
  const long long earlier = earlier_pages(archive, idx, key);
  // Only a strictly longer copy is kept: 12 earlier pages against 10 new ones return the earlier
  // file, while 10 against 10 go on to replace it. A count above 0 means earlier_pages got a path
  // for this entry, so the optional holds a value.
  if (smaller == SmallerReport::keeps_earlier && earlier > pages)
    return {*archive_file_of(archive, idx[key]), true, earlier};
  const std::string file = file_for_key(idx, key, archive_file_name(set_name, when.date));
  if (idx.contains(key)) remove_older_file(archive, idx, key, file);
  fs::path destination = archive.dir / file;
  // The PDF is written before the entry changes, so when the write throws, the index on disk does
  // not gain an entry for this report.
  write(destination);
  // Assigning a whole object drops the members of the day's earlier entry, its fingerprints
  // included, so old fingerprints cannot stay beside a new PDF. A key already present keeps its
  // place in the ordered index.
  idx[key] = {{"file", file},
              {"set_name", set_name},
              {"date", when.date},
              {"generated_at", when.generated_at},
              {"pages", pages},
              {"size_bytes", size},
              {"report_type", report_type.empty() ? "Full Report" : report_type}};
  // Without fingerprints the member is left out altogether, and the search for a set's latest
  // fingerprinted report passes over the entry.
  if (!fingerprints.is_null()) idx[key]["fingerprints"] = fingerprints;
  _archive_save_index(archive, idx);
  return {destination};
}

}  // namespace

ArchivedReport archive_report(const ArchiveFolder& archive, const std::string& pdf_bytes,
                              const std::string& set_name, const std::string& report_type,
                              const ArchiveTime& when, SmallerReport smaller, const json& fingerprints) {
  // The pages are counted while the arguments are evaluated, so that work is finished before the
  // index lock is taken.
  return archive_written(
      archive,
      [&pdf_bytes](const fs::path& destination) { platform::write_file_atomic(destination, pdf_bytes); },
      page_count(pdf_bytes), pdf_bytes.size(), set_name, report_type, when, smaller, fingerprints);
}

ArchivedReport archive_report_file(const ArchiveFolder& archive, const fs::path& report_file, long long pages,
                                   const std::string& set_name, const std::string& report_type,
                                   const ArchiveTime& when, SmallerReport smaller, const json& fingerprints) {
  // Throws when the report file is missing, before the archive is touched.
  const size_t size = static_cast<size_t>(fs::file_size(report_file));
  auto copy = [&report_file](const fs::path& destination) {
    platform::AtomicFile file(destination);
    file.copy_from(report_file);
    // Comes last so that a copy that throws is never committed.
    file.commit();
  };
  return archive_written(archive, copy, pages, size, set_name, report_type, when, smaller, fingerprints);
}

json archive_entries(const ArchiveFolder& archive) {
  json entries = json::array();
  const json idx = _archive_load_index(archive);
  for (const auto& item : idx.items()) {
    // Named, not bound: a lambda below captures the entry, and clang 14 cannot capture a
    // structured binding.
    const std::string& key = item.key();
    const json& entry = item.value();
    auto file = archive_file_of(archive, entry);
    std::error_code ec;
    auto number = [&entry](const char* member) {
      auto it = entry.is_object() ? entry.find(member) : entry.end();
      return it != entry.end() && it->is_number() ? *it : json(0);
    };
    std::string type = platform::text_member(entry, "report_type", "Full Report");
    // A malformed entry is still listed, with its key as the date and 0 for numbers it lacks.
    // symlink_status does not follow links, so a symbolic link in the archive folder is shown as
    // not existing even when its target is there.
    entries.push_back({{"key", key},
                       {"date", platform::text_member(entry, "date", key)},
                       {"set_name", platform::text_member(entry, "set_name")},
                       {"generated_at", platform::text_member(entry, "generated_at")},
                       {"pages", number("pages")},
                       {"size_bytes", number("size_bytes")},
                       {"report_type", type},
                       {"exists", file && fs::is_regular_file(fs::symlink_status(*file, ec))}});
  }
  return entries;
}

std::optional<fs::path> archive_file_of(const ArchiveFolder& archive, const json& entry) {
  const std::string file = platform::text_member(entry, "file");
  // Checks only the form of the name: the path returned may name a file that is gone, so callers
  // test for it themselves.
  if (!plain_file_name(file)) return std::nullopt;
  return archive.dir / file;
}

}  // namespace quillmark::library
