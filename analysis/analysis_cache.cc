/*
 * Turns a document and its analysis settings into a hash key, and reads or replaces the finished
 * analysis filed under that key in one JSON object on disk. A caller builds the key first, passes
 * it to the look-up and, after a miss, to the store; a document that yields no key takes part in
 * neither. Reading treats a damaged file or entry as a miss, so the price of losing the cache is a
 * repeated analysis. Nothing is kept in memory between calls: the file is the shared state, and a
 * store locks it.
 */
#include "analysis/analysis_cache.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <openssl/sha.h>

#include "analysis/text_chars.h"
#include "platform/files.h"
#include "platform/json_file.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::analysis {

namespace {

std::string sha256_hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    // The high half of the byte goes first, so 0x4F becomes "4f"; the digest's 32 bytes give 64
    // digits.
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
  }
  return out;
}

// The shortest digits that read back to `value`, laid out as repr() lays out a float:
// positional for exponents from -4 to 15, else d.ddde+XX; always a point or an exponent.
std::string shortest_float_text(double value) {
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that restore the same double, and the
  // scientific form lets digits and exponent be split apart. 1712345678.25 gives
  // "1.71234567825e+09": digits 171234567825, exponent 9.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(value);
  std::string sci(buffer, end);  // "-1.2345e+09"
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  std::string out = negative ? "-" : "";
  // Exponent 9 puts ten digits before the point: 1712345678.25. The value 1712345678 has no digits
  // left over and gains ".0"; 0.00015 (digits 15, exponent -4) gets three zeros after "0.".
  if (exponent >= -4 && exponent < 16) {
    size_t whole = static_cast<size_t>(std::max(exponent + 1, 0));
    if (exponent < 0) {
      out.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
    } else if (whole >= digits.size()) {
      out.append(digits).append(whole - digits.size(), '0').append(".0");
    } else {
      out.append(digits, 0, whole).append(".").append(digits, whole, std::string::npos);
    }
  } else {
    out.append(digits, 0, 1);
    if (digits.size() > 1) out.append(".").append(digits, 1, std::string::npos);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out.append(exp_text);
  }
  return out;
}

}  // namespace

std::string _analysis_cache_ident(const CacheDocument& doc) {
  for (const std::string* candidate : {&doc.path, &doc.original_name, &doc.name}) {
    // Trimming comes before the test, so a path made of blanks falls through to the next name.
    std::string trimmed = trim(*candidate);
    if (!trimmed.empty()) return platform::lower_text(trimmed);
  }
  return "";
}

std::optional<std::string> mtime_key_text(const json& mtime) {
  if (mtime.is_string()) {
    std::string text = mtime.get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (mtime.is_number_integer()) {
    // Zero counts as no modification time and leaves the document without a key. A whole number
    // keeps its integer form, so 1712345678 and 1712345678.0 lead to different keys.
    if (mtime.get<long long>() == 0) return std::nullopt;
    return mtime.dump();
  }
  if (mtime.is_number_float()) {
    double value = mtime.get<double>();
    if (value == 0.0 || !std::isfinite(value)) return std::nullopt;
    return shortest_float_text(value);
  }
  return std::nullopt;
}

std::optional<std::string> _analysis_cache_key(const CacheDocument& doc, std::string_view instruction,
                                               std::string_view length, std::string_view tone,
                                               std::string_view operation) {
  std::string ident = _analysis_cache_ident(doc);
  std::optional<std::string> mtime = mtime_key_text(doc.original_mtime);
  if (ident.empty() || !mtime) return std::nullopt;
  // The order and the separators are part of the key: changing either makes entries already on
  // disk unreachable. The token and character limits are left out, so a change of limits alone
  // still finds the stored entry.
  std::string joined = ident + "|" + *mtime + "|";
  joined += instruction;
  joined += "|";
  joined += length;
  joined += "|";
  joined += tone;
  joined += "|";
  joined += operation;
  return sha256_hex(joined);
}

json _load_analysis_cache(const std::filesystem::path& cache_file) {
  std::optional<json> value = platform::read_json_file(cache_file);
  return value && value->is_object() ? *value : json::object();
}

void _save_analysis_cache(const std::filesystem::path& cache_file, const json& cache) {
  try {
    // The lock is taken inside the try, so failing to get it is ignored just like a failed write.
    platform::JsonFileLock lock(cache_file);
    platform::write_file_atomic(cache_file, platform::json_line_text(cache));
  } catch (const std::exception&) {
    // The analysis still reaches the record and the report; the next run asks again.
  }
}

std::optional<CacheEntry> lookup_analysis_cache(const std::filesystem::path& cache_file,
                                                const std::string& key) {
  json cache = _load_analysis_cache(cache_file);
  auto it = cache.find(key);
  if (it == cache.end() || !it->is_object()) return std::nullopt;
  auto text = it->find("text");
  // An entry without a text is a miss; one without stats is still used, with a null handed to
  // stats_from_json.
  if (text == it->end() || !text->is_string()) return std::nullopt;
  auto stats = it->find("stats");
  return CacheEntry{platform::text_member(*it, "ident"), text->get<std::string>(),
                    stats_from_json(stats != it->end() ? *stats : json()),
                    platform::text_member(*it, "cached_at"), platform::text_member(*it, "doc_title")};
}

void _store_analysis_cache(const std::filesystem::path& cache_file, const CacheDocument& doc,
                           const std::string& key, const std::string& text, const AnalysisStats& stats,
                           const std::string& cached_at, const std::string& doc_title) {
  platform::JsonFileLock lock(cache_file);
  json cache = _load_analysis_cache(cache_file);
  std::string ident = _analysis_cache_ident(doc);
  if (!ident.empty()) {
    for (auto it = cache.begin(); it != cache.end();) {
      // An entry already under `key` is spared, since the assignment below replaces it. The others
      // of this identity differ in modification time or settings.
      bool same_document = it->is_object() && it.key() != key && platform::text_member(*it, "ident") == ident;
      // Erasing invalidates `it`, so the loop must go on from the iterator that erase returns.
      it = same_document ? cache.erase(it) : std::next(it);
    }
  }
  json entry = json::object();
  entry["ident"] = ident;
  entry["text"] = text;
  entry["stats"] = to_json(stats);
  entry["cached_at"] = cached_at;
  entry["doc_title"] = doc_title;
  cache[key] = std::move(entry);
  _save_analysis_cache(cache_file, cache);
}

}  // namespace quillmark::analysis
