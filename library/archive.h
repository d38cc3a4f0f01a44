// The report archive: every generated report kept as a PDF in ARCHIVE_DIR, one per set
// name and day, with index.json beside them (keys in the order first added).
//
// The index is changed only under its file's lock, so two reports finishing at once both
// keep their entries; a set name that cleans to another's file name on the same day gets
// a file of its own, so no archived report is ever replaced by another set's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmark::library {

using json = nlohmann::ordered_json;

struct ArchiveFolder {
  std::filesystem::path dir;    // ARCHIVE_DIR
  std::filesystem::path index;  // ARCHIVE_INDEX
};

// The moment of a generation as the archive writes it.
struct ArchiveTime {
  std::string date;          // YYYY-MM-DD
  std::string generated_at;  // YYYY-MM-DD HH:MM
};

// The local date and time now.
ArchiveTime archive_time_now();

// "{set_name}|{date}", "_unsaved_" standing for an empty name.
std::string _archive_key(const std::string& set_name, const std::string& date_key);

// The set name ("Unsaved" when empty) made safe for a file name (platform/file_names.h),
// "_", the date, ".pdf"; "Board_Report_{date}.pdf" when nothing of the name is left.
std::string archive_file_name(const std::string& set_name, const std::string& date_key);

// The index; an empty object when missing, unreadable or not an object.
json _archive_load_index(const ArchiveFolder& archive);
// Creates the folder when needed and writes the index whole.
void _archive_save_index(const ArchiveFolder& archive, const json& idx);

// What a day's earlier copy gives way to. A report of fewer pages than the day's earlier
// copy of its set is, unless the user chose to leave documents out, one that lost them on
// the way (a host that no longer holds them): the fuller copy is what the archive keeps.
enum class SmallerReport { replaces_earlier, keeps_earlier };

// Where the report was archived; when the day's earlier, longer copy was kept instead,
// `kept_earlier` and its page count.
struct ArchivedReport {
  std::filesystem::path file;
  bool kept_earlier = false;
  long long earlier_pages = 0;
};

// Stores the report under its set name and day, replacing that day's earlier report of
// the same name (unless `smaller` keeps a longer one), and gives the archived file.
// `fingerprints` (library/changes.h), when given, is kept with the entry. Throws when the
// file or the index cannot be written.
ArchivedReport archive_report(const ArchiveFolder& archive, const std::string& pdf_bytes,
                              const std::string& set_name, const std::string& report_type,
                              const ArchiveTime& when,
                              SmallerReport smaller = SmallerReport::replaces_earlier,
                              const json& fingerprints = nullptr);
// The same for a report already written to `report_file`, copied (by the file system where
// it can) rather than read: `pages` is its page count, as its builder knows it.
ArchivedReport archive_report_file(const ArchiveFolder& archive, const std::filesystem::path& report_file,
                                   long long pages, const std::string& set_name,
                                   const std::string& report_type, const ArchiveTime& when,
                                   SmallerReport smaller = SmallerReport::replaces_earlier,
                                   const json& fingerprints = nullptr);

// The items of /archive-list, in index order.
json archive_entries(const ArchiveFolder& archive);

// The entry's file inside the archive folder, or nothing when the entry names none or
// names something that is not a plain file name there (a hand-edited "../x").
std::optional<std::filesystem::path> archive_file_of(const ArchiveFolder& archive, const json& entry);

}  // namespace quillmark::library
