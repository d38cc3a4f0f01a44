// The conversion caches: the sidecar PDF beside the source (with its sheets-meta file) and
// the set conversion cache inside a saved set's folder, and the rules that decide whether a
// cached PDF still fits the source. Reads fail soft: any doubt means no hit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "conversion/workbooks.h"

namespace quillmark::conversion {

using json = nlohmann::ordered_json;

// Modification times in seconds since the epoch match within 2.0 s; a missing one never.
bool _mtime_matches(std::optional<double> a, std::optional<double> b);
std::optional<double> file_mtime(const std::filesystem::path& path);

std::filesystem::path _sidecar_pdf_path(const std::filesystem::path& src_path);
std::filesystem::path _sidecar_sheets_meta_path(const std::filesystem::path& src_path);
// False for a file in the temporary folder or one named quillmark_* (any letter case).
bool _should_cache_sidecar(const std::filesystem::path& src_path);

// A sheet selection as given in JSON (absent, null or a list): its names as text.
SheetList _normalize_keep_sheets(const json& keep_sheets);
// A workbook's fit_width as given in JSON: true fits every kept sheet, false none, and
// absent (or null) those wider than their page; the keys "all", "off" and "wide" too.
FitWidth _normalize_fit_width(const json& fit_width);
// The setting as the page and a saved set give it: null for the default, else true or false.
json fit_width_json(FitWidth fit);
// The sheets a conversion with this selection exports, as every cache compares them.
SheetList _effective_keep_sheets(const std::filesystem::path& src_path, const SheetList& keep_sheets);

// The sidecar's bytes when it is valid for the source and selection, else nothing. A PDF of
// the sidecar's name that Quillmark did not write is never taken for a cache. A workbook's
// fitting is part of every cache's key: a cache made with another one (or before fitting
// existed, which counts as off) is no hit.
std::optional<std::string> _read_cached_conversion_pdf(const std::filesystem::path& src_path,
                                                       const SheetList& keep_sheets,
                                                       FitWidth fit = DEFAULT_FIT_WIDTH);
// Writes the sidecar and its sheets-meta file with the source's time. Never fails its
// caller (warning lines); never replaces a PDF of that name that Quillmark did not write.
void _write_cached_conversion_pdf(const std::filesystem::path& src_path, const std::string& pdf_bytes,
                                  const SheetList& keep_sheets, FitWidth fit = DEFAULT_FIT_WIDTH);
// Whether a PDF lies at the sidecar path of the source that Quillmark did not write there.
bool sidecar_name_taken(const std::filesystem::path& src_path);

json _conversion_fingerprint(const std::filesystem::path& src_path, const SheetList& keep_sheets,
                             FitWidth fit = DEFAULT_FIT_WIDTH);
bool _fingerprint_matches(const json& stored, const std::filesystem::path& src_path,
                          const SheetList& keep_sheets, FitWidth fit = DEFAULT_FIT_WIDTH);

// The file name of a document's set conversion cache: safe stem, "_", id prefix, ".pdf".
std::string set_conversion_file_name(const std::string& original_name, const std::string& file_id);
std::optional<json> _write_set_conversion_cache(const std::filesystem::path& set_dir,
                                                const std::string& file_id, const std::string& original_name,
                                                const std::filesystem::path& src_path,
                                                const std::string& pdf_bytes, const SheetList& keep_sheets,
                                                FitWidth fit = DEFAULT_FIT_WIDTH);
std::optional<std::string> _read_set_conversion_cache(const json& file_entry,
                                                      const std::filesystem::path& src_path,
                                                      const SheetList& keep_sheets,
                                                      FitWidth fit = DEFAULT_FIT_WIDTH);

// (bytes, "set" or "sidecar") from the first cache that holds a valid PDF, else (nothing,
// nothing). Never starts Office.
std::pair<std::optional<std::string>, std::optional<std::string>> _peek_conversion_cache(
    const std::filesystem::path& src_path, const SheetList& keep_sheets, const json* file_entry,
    FitWidth fit = DEFAULT_FIT_WIDTH);

}  // namespace quillmark::conversion
