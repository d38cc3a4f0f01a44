// The set conversion cache: the PDF of a saved set's Word or Excel document, kept in the
// set folder's `conversions` folder with a fingerprint of its source (path, modification
// time, sheets) in the saved entry, so that loading the set again needs no Office while
// the source is unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmark::library {

using json = nlohmann::ordered_json;

// The source's modification time in seconds since the epoch, or nothing.
std::optional<double> file_mtime_seconds(const std::filesystem::path& path);

// Two modification times that the same file gave (file systems round them): within 2 s.
bool _mtime_matches(double a, double b);

// The sheet selection as a list of names (empty for none).
std::vector<std::string> _normalize_keep_sheets(const json& keep_sheets);

// {source_path (absolute, case-folded), source_mtime (null when unreadable), sheets}.
json _conversion_fingerprint(const std::filesystem::path& src_path, const json& keep_sheets);

// Whether a stored fingerprint still fits the live source and selection.
bool _fingerprint_matches(const json& stored, const std::filesystem::path& src_path, const json& keep_sheets);

// The cached PDF's name in `conversions`: the safe stem (50 characters), "_", the first 8
// characters of the id, ".pdf".
std::string set_cache_file_name(const std::string& original_name, const std::string& file_id);

// Writes the PDF into the set folder's `conversions` folder and gives the entry's
// `conversion_cache` record, or nothing (with a "[warn]" line) when nothing was written.
std::optional<json> _write_set_conversion_cache(const std::filesystem::path& set_dir,
                                                const std::string& file_id, const std::string& original_name,
                                                const std::filesystem::path& src_path,
                                                const std::string& pdf_bytes, const json& keep_sheets);

// The cached PDF of a saved entry while its fingerprint fits the live source, else nothing.
std::optional<std::string> _read_set_conversion_cache(const json& file_entry,
                                                      const std::filesystem::path& src_path,
                                                      const json& keep_sheets);

}  // namespace quillmark::library
