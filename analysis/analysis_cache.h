// The analysis cache: analysis_cache.json beside the settings file, so that an unchanged
// document analysed with unchanged settings is never sent to the API twice.
//
// Keyed by SHA-256 of the document identity, its modification time and the analysis
// settings; at most one entry per document identity survives a store. The file is read
// afresh at every look-up and rewritten whole at every store (one line, no indentation);
// a store holds the file's lock across its load, change and save, so concurrent stores
// from several request threads never lose one another's entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/client.h"

namespace quillmark::analysis {

using json = nlohmann::ordered_json;

inline constexpr const char* ANALYSIS_CACHE_FILE = "analysis_cache.json";

// What the cache needs of a document record. `original_mtime` as the record holds it:
// null when absent, a number, or a text.
struct CacheDocument {
  std::string path;
  std::string original_name;
  std::string name;
  json original_mtime;
};

// The first non-empty of path, original name and name, trimmed and lower-cased; "" when
// none is set.
std::string _analysis_cache_ident(const CacheDocument& doc);

// `original_mtime` as it enters the key: a text as it stands, a whole number in decimal
// digits, a fraction in the shortest form that reads back to the same double, with at
// least one digit after the point (1712345678.25, 1712345678.0). Nothing for null, zero, an
// empty text or anything else.
std::optional<std::string> mtime_key_text(const json& original_mtime);

// The key (64 lower-case hex digits of SHA-256 over identity|mtime|instruction|length|
// tone|operation), or nothing when the document has no identity or no modification time.
std::optional<std::string> _analysis_cache_key(const CacheDocument& doc, std::string_view instruction,
                                               std::string_view length, std::string_view tone,
                                               std::string_view operation);

// The file's object; {} when it is missing, unreadable, not JSON or not an object.
json _load_analysis_cache(const std::filesystem::path& cache_file);

// Writes the whole object (atomically, under the file's lock). Failures are ignored.
void _save_analysis_cache(const std::filesystem::path& cache_file, const json& cache);

struct CacheEntry {
  std::string ident;
  std::string text;
  AnalysisStats stats;
  std::string cached_at;  // may be empty in a file written elsewhere
  std::string doc_title;
};

// The entry under `key`, or nothing (no entry, or one without a text).
std::optional<CacheEntry> lookup_analysis_cache(const std::filesystem::path& cache_file,
                                                const std::string& key);

// Load, drop every other entry of the same non-empty identity, put the new entry under
// `key`, save — all under the file's lock. Failures to read or write are ignored.
void _store_analysis_cache(const std::filesystem::path& cache_file, const CacheDocument& doc,
                           const std::string& key, const std::string& text, const AnalysisStats& stats,
                           const std::string& cached_at, const std::string& doc_title);

}  // namespace quillmark::analysis
