/*
 * Stores a converted PDF beside a saved set and gives it back only while the source looks
 * unchanged. _write_set_conversion_cache writes the file and returns a record with the
 * fingerprint; the caller must keep it in the entry as "conversion_cache", where
 * _read_set_conversion_cache looks for it. Both sides go through folded_absolute and
 * _normalize_keep_sheets, so paths and sheet lists are compared in one form. A missing time on
 * either side counts as no match.
 */
#include "library/set_cache.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::library {

namespace fs = std::filesystem;

namespace {

json sheets_json(const std::vector<std::string>& sheets) {
  json list = json::array();
  for (const auto& sheet : sheets) list.push_back(sheet);
  return list;
}

std::string folded_absolute(const fs::path& path) {
  // An empty path stays empty instead of being resolved against the working directory.
  if (path.empty()) return "";
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return platform::folded_path((ec ? path : absolute).lexically_normal().string());
}

}  // namespace

std::optional<double> file_mtime_seconds(const fs::path& path) {
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The epoch of file_clock is up to the implementation; to_sys moves the time to the system
  // clock's 1970 epoch. The fraction of a second is kept.
  return std::chrono::duration<double>(std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
}

bool _mtime_matches(double a, double b) { return std::fabs(a - b) <= 2.0; }

std::vector<std::string> _normalize_keep_sheets(const json& keep_sheets) {
  std::vector<std::string> names;
  // Null and an empty array thus mean the same selection. Order is kept, and counts when
  // fingerprints are compared; a non-string such as 3 becomes "3".
  if (!keep_sheets.is_array()) return names;
  for (const json& sheet : keep_sheets)
    names.push_back(sheet.is_string() ? sheet.get<std::string>() : sheet.dump());
  return names;
}

json _conversion_fingerprint(const fs::path& src_path, const json& keep_sheets) {
  auto mtime = file_mtime_seconds(src_path);
  return {{"source_path", folded_absolute(src_path)},
          {"source_mtime", mtime ? json(*mtime) : json(nullptr)},
          {"sheets", sheets_json(_normalize_keep_sheets(keep_sheets))}};
}

bool _fingerprint_matches(const json& stored, const fs::path& src_path, const json& keep_sheets) {
  std::error_code ec;
  if (!stored.is_object() || stored.empty() || src_path.empty() || !fs::is_regular_file(src_path, ec))
    return false;
  const json live = _conversion_fingerprint(src_path, keep_sheets);
  // The file can vanish between the check above and the reading of its time, which then gives
  // null.
  if (!live["source_mtime"].is_number()) return false;
  // The stored form is already folded ("\" for "/"): unfold the separators to make it
  // absolute again, as a path written by hand may not be.
  std::string stored_path = platform::text_member(stored, "source_path");
  for (char& c : stored_path) {
    if (c == '\\') c = '/';
  }
  if (folded_absolute(stored_path) != live["source_path"]) return false;
  auto stored_mtime = stored.find("source_mtime");
  // A null time, as written for a source that was not there, never matches.
  if (stored_mtime == stored.end() || !stored_mtime->is_number()) return false;
  if (!_mtime_matches(stored_mtime->get<double>(), live["source_mtime"].get<double>())) return false;
  return sheets_json(_normalize_keep_sheets(stored.value("sheets", json::array()))) == live["sheets"];
}

std::string set_cache_file_name(const std::string& original_name, const std::string& file_id) {
  std::string stem = fs::path(original_name).stem().string();
  if (stem.empty()) stem = "doc";
  stem = platform::keep_word_characters(stem, "_-", false, "_");
  size_t characters = 0;
  for (size_t i = 0; i < stem.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only character starts are counted; the
    // cut falls at the start of the 51st and never splits one.
    if ((static_cast<unsigned char>(stem[i]) & 0xC0) != 0x80 && characters++ == 50) {
      stem.resize(i);
      break;
    }
  }
  // For "Budget.xlsx" and the id "3f9a1c2b77" the name is "Budget_3f9a1c2b.pdf". Documents with
  // the same stem stay apart only if their ids differ in the first 8 characters.
  const std::string prefix = file_id.empty() ? "x" : file_id.substr(0, 8);
  return stem + "_" + prefix + ".pdf";
}

std::optional<json> _write_set_conversion_cache(const fs::path& set_dir, const std::string& file_id,
                                                const std::string& original_name, const fs::path& src_path,
                                                const std::string& pdf_bytes, const json& keep_sheets) {
  if (pdf_bytes.empty() || set_dir.empty()) return std::nullopt;
  const fs::path folder = set_dir / "conversions";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    platform::diagnostic("warn", "conversions dir: " + ec.message());
    return std::nullopt;
  }
  const fs::path cached = folder / set_cache_file_name(original_name, file_id);
  try {
    platform::write_file_atomic(cached, pdf_bytes);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("set conversion cache: ") + e.what());
    return std::nullopt;
  }
  json record = {{"path", cached.string()}};
  if (fs::is_regular_file(src_path, ec)) {
    record.update(_conversion_fingerprint(src_path, keep_sheets));
  } else {
    // Same keys as a fingerprint, but with no time: the PDF is kept, yet _fingerprint_matches
    // refuses it.
    record.update({{"source_path", folded_absolute(src_path)},
                   {"source_mtime", nullptr},
                   {"sheets", sheets_json(_normalize_keep_sheets(keep_sheets))}});
  }
  return record;
}

std::optional<std::string> _read_set_conversion_cache(const json& file_entry, const fs::path& src_path,
                                                      const json& keep_sheets) {
  if (!file_entry.is_object()) return std::nullopt;
  const json record = file_entry.value("conversion_cache", json(nullptr));
  if (!record.is_object()) return std::nullopt;
  std::string pdf = platform::text_member(record, "path");
  if (pdf.empty()) pdf = platform::text_member(record, "pdf_path");
  std::error_code ec;
  if (pdf.empty() || !fs::is_regular_file(pdf, ec)) return std::nullopt;
  if (!_fingerprint_matches(record, src_path, keep_sheets)) return std::nullopt;
  return platform::read_file(pdf);
}

}  // namespace quillmark::library
