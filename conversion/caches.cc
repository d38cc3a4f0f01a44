/*
 * Keeps converted PDFs so that a source need not go through Office again, and tells whether a kept
 * one still fits. Both caches compare the source's modification time, the sheets that
 * _effective_keep_sheets settles on and the fitting from effective_fit_key. The sidecar carries
 * these in its own file time and the sheets-meta file, while the set cache carries them in a JSON
 * record that its write returns and its read expects under "conversion_cache". A sidecar is
 * written, given the source's time and then recorded, in that order, because the registry entry
 * holds the final time and written_by_us compares against it.
 */
#include "conversion/caches.h"

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "conversion/doc_types.h"
#include "platform/files.h"
#include "platform/json_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::conversion {

namespace fs = std::filesystem;

// The tolerance includes its limit: 100.0 and 102.0 match, 100.0 and 102.5 do not.
bool _mtime_matches(std::optional<double> a, std::optional<double> b) {
  return a && b && std::fabs(*a - *b) <= 2.0;
}

// Follows links, so a linked source has the time of its target. A double cannot hold today's epoch
// seconds to the nanosecond, so times read here are compared with a tolerance, not for equality.
std::optional<double> file_mtime(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

namespace {

// Sets access and modification time alike. Rounding down keeps the nanoseconds non-negative even
// before 1970: -0.25 becomes -1 s plus 750000000 ns.
void set_file_times(const fs::path& path, double seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(std::floor(seconds));
  times[0].tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

// Resolves "." and ".." in the text alone and leaves links as they are; if the current folder
// cannot be had, the path is only normalized.
fs::path absolute_path(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

// Compares whole components, so /tmp2/a is not within /tmp, while /tmp counts as within itself.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The record of every sidecar Quillmark wrote (path, size, time), so that a PDF the user
// keeps under the same name is never read as a cache nor replaced.
fs::path sidecar_registry_path() { return platform::local_app_data() / "Quillmark" / "sidecars.json"; }
// The cap includes the entry being added: with 20000 others still present, one is dropped and the
// new one brings the count back to 20000.
constexpr size_t MAX_REGISTRY_ENTRIES = 20000;

// A registry entry alone is not enough: size and time must still be those recorded, so a PDF the
// user has since saved over the sidecar counts as the user's. With no readable registry every PDF
// counts as the user's and is left alone.
bool written_by_us(const fs::path& pdf) {
  struct stat st;
  if (::stat(pdf.c_str(), &st) != 0) return false;
  auto registry = platform::read_json_file(sidecar_registry_path());
  if (!registry || !registry->is_object()) return false;
  auto it = registry->find(pdf.string());
  if (it == registry->end() || !it->is_object()) return false;
  auto size = it->value("size", json());
  auto mtime = it->value("mtime", json());
  auto ours = file_mtime(pdf);
  return size.is_number() && mtime.is_number() && ours &&
         size.get<double>() == static_cast<double>(st.st_size) &&
         std::fabs(mtime.get<double>() - *ours) < 1e-3;
}

// Call this after the PDF has its final time, since that time is stored and later checked to
// within a millisecond.
void record_sidecar(const fs::path& pdf) {
  struct stat st;
  if (::stat(pdf.c_str(), &st) != 0) return;
  double mtime = *file_mtime(pdf);
  fs::create_directories(sidecar_registry_path().parent_path());
  platform::update_json_file(sidecar_registry_path(), [&](json& value) {
    if (!value.is_object()) value = json::object();
    // The JSON object keeps insertion order. Removing the entry before adding it again moves it to
    // the end, so begin() is the one written longest ago.
    value.erase(pdf.string());
    // Forget sidecars that are gone, and the oldest beyond the cap.
    for (auto it = value.begin(); it != value.end();) {
      std::error_code ec;
      // Erasing shifts the entries behind, so the loop goes on from the iterator that erase
      // returns and asks for end() again each turn.
      it = fs::exists(it.key(), ec) ? std::next(it) : value.erase(it);
    }
    while (value.size() >= MAX_REGISTRY_ENTRIES) value.erase(value.begin());
    value[pdf.string()] = {{"size", static_cast<long long>(st.st_size)}, {"mtime", mtime}};
    return true;
  });
}

// The fitting a conversion of this source is made with: only editable workbooks are fitted.
std::string effective_fit_key(const fs::path& src_path, FitWidth fit) {
  // Other kinds get the "off" key whatever was asked, so changing the fitting does not invalidate
  // their caches.
  if (!_EXCEL_SHEET_EXTS.count(lower_ext(src_path.string()))) return fit_width_key(FitWidth::off);
  return fit_width_key(fit);
}

// The fitting a cache records; none recorded is a conversion made before there was any.
std::string recorded_fit_key(const json& record) {
  // value() throws on anything but an object, hence the check first; a null or non-text fitting
  // then reads as off.
  const json value = record.is_object() ? record.value("fit_width", json()) : json();
  return value.is_string() ? fit_width_key(fit_width_from_key(value.get<std::string>()))
                           : fit_width_key(FitWidth::off);
}

// The sheets-meta file's one line: ", " and ": " separators, non-ASCII as \u escapes.
std::string sheets_meta_text(const SheetList& sheets, const std::string& fit_key) {
  // Put together by hand because dump() without indentation leaves out the spaces: two sheets A
  // and B give {"sheets": ["A", "B"], and so on. Bytes that are not valid UTF-8 are replaced
  // instead of making dump() throw.
  std::string out = "{\"sheets\": [";
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (i) out += ", ";
    out += json(sheets[i]).dump(-1, ' ', true, json::error_handler_t::replace);
  }
  return out + "], \"fit_width\": " + json(fit_key).dump() + "}";
}

// The sheets and the fitting the sidecar was made with.
struct CachedSelection {
  SheetList sheets;
  std::string fit_key;
  // Sheet names compare in order, so A, B and B, A are different selections.
  bool operator==(const CachedSelection&) const = default;
};

// No meta file means the default selection without fitting, which is also how a Word file's
// sidecar reads, as none is written for it. A meta file that is there but cannot be read or parsed
// gives nothing, and the caller takes that as a miss.
std::optional<CachedSelection> cached_selection(const fs::path& src_path) {
  fs::path meta = _sidecar_sheets_meta_path(src_path);
  if (!fs::exists(meta)) return CachedSelection{_effective_keep_sheets(src_path, {}), recorded_fit_key({})};
  auto text = platform::read_file(meta);
  if (!text) return std::nullopt;
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  SheetList sheets = _normalize_keep_sheets(value.value("sheets", json()));
  return CachedSelection{sheets.empty() ? _effective_keep_sheets(src_path, {}) : sheets,
                         recorded_fit_key(value)};
}

// Sheet names are compared as text, so other JSON values need one fixed form: 2024 becomes "2024"
// and true becomes "True".
std::string selection_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return v.dump();
}

}  // namespace

fs::path _sidecar_pdf_path(const fs::path& src_path) {
  return absolute_path(src_path).replace_extension(".pdf");
}
fs::path _sidecar_sheets_meta_path(const fs::path& src_path) {
  return absolute_path(src_path).replace_extension(".qmk-sheets");
}

bool _should_cache_sidecar(const fs::path& src_path) {
  if (src_path.empty()) return false;
  fs::path path = absolute_path(src_path);
  if (platform::lower_text(path.filename().string()).rfind("quillmark_", 0) == 0) return false;
  fs::path tmp = absolute_path(platform::temp_dir());
  if (is_within(path, tmp)) return false;
  // Also through links (/tmp reached by another name).
  std::error_code ec1, ec2;
  // If either path cannot be resolved, the comparison of the plain paths above stands and the file
  // may have a sidecar.
  fs::path real_path = fs::weakly_canonical(path, ec1), real_tmp = fs::weakly_canonical(tmp, ec2);
  return ec1 || ec2 || !is_within(real_path, real_tmp);
}

// Text is checked against the known keys before it is looked up, so an unknown word, like a
// number, gives the default.
FitWidth _normalize_fit_width(const json& fit_width) {
  if (fit_width.is_boolean()) return fit_width.get<bool>() ? FitWidth::every_sheet : FitWidth::off;
  if (fit_width.is_string()) {
    const std::string key = fit_width.get<std::string>();
    if (key == "wide" || key == "all" || key == "off") return fit_width_from_key(key);
  }
  return DEFAULT_FIT_WIDTH;
}

// The counterpart of _normalize_fit_width, which reads null back as the default, true as
// every_sheet and false as off.
json fit_width_json(FitWidth fit) {
  if (fit == DEFAULT_FIT_WIDTH) return nullptr;
  return fit == FitWidth::every_sheet;
}

SheetList _normalize_keep_sheets(const json& keep_sheets) {
  SheetList out;
  if (!keep_sheets.is_array()) return out;
  for (const auto& v : keep_sheets) out.push_back(selection_text(v));
  return out;
}

// Settles an empty selection before caches compare it: for a workbook with sheets Jan and Feb, an
// empty selection and an explicit Jan both become Jan and share a cache. A given list is returned
// unchecked, and only an empty one costs a look into the workbook.
SheetList _effective_keep_sheets(const fs::path& src_path, const SheetList& keep_sheets) {
  if (!keep_sheets.empty()) return keep_sheets;
  if (!_EXCEL_SHEET_EXTS.count(lower_ext(src_path.string()))) return {};
  SheetList names = _get_excel_sheet_names(src_path);
  if (names.empty()) return {};
  return {names.front()};
}

bool sidecar_name_taken(const fs::path& src_path) {
  fs::path pdf = _sidecar_pdf_path(src_path);
  std::error_code ec;
  return fs::exists(pdf, ec) && !written_by_us(pdf);
}

// The checks on file times come before the registry and the sheet names, which take more reading.
// The time comparison works because the write gives the PDF the source's time: a source saved 10 s
// later no longer matches. A throw from any check is a miss.
std::optional<std::string> _read_cached_conversion_pdf(const fs::path& src_path, const SheetList& keep_sheets,
                                                       FitWidth fit) {
  try {
    if (!_should_cache_sidecar(src_path)) return std::nullopt;
    fs::path pdf = _sidecar_pdf_path(src_path);
    if (!is_file(pdf)) return std::nullopt;
    if (!_mtime_matches(file_mtime(src_path), file_mtime(pdf))) return std::nullopt;
    if (!written_by_us(pdf)) return std::nullopt;
    auto cached = cached_selection(src_path);
    const CachedSelection wanted{_effective_keep_sheets(src_path, keep_sheets),
                                 effective_fit_key(src_path, fit)};
    if (!cached || !(*cached == wanted)) return std::nullopt;
    return platform::read_file(pdf);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void _write_cached_conversion_pdf(const fs::path& src_path, const std::string& pdf_bytes,
                                  const SheetList& keep_sheets, FitWidth fit) {
  if (!_should_cache_sidecar(src_path) || pdf_bytes.empty()) return;
  auto source_mtime = file_mtime(src_path);
  // Without the source's time the PDF could not be matched later, so nothing is written.
  if (!source_mtime) return;
  fs::path pdf = _sidecar_pdf_path(src_path);
  // Must come before the write, which would replace the user's PDF.
  if (sidecar_name_taken(src_path)) {
    platform::diagnostic("warn", "not caching beside " + src_path.string() + ": " + pdf.string() +
                                     " was not written by Quillmark and is kept");
    return;
  }
  try {
    platform::write_file_atomic(pdf, pdf_bytes);
    try {
      set_file_times(pdf, *source_mtime);
      record_sidecar(pdf);
    } catch (...) {
      // Unrecorded, it would pass for the user's own file from now on.
      std::error_code ec;
      fs::remove(pdf, ec);
      // Goes to the outer handler, which turns it into a warning line.
      throw;
    }
    fs::path meta = _sidecar_sheets_meta_path(src_path);
    SheetList sheets = _effective_keep_sheets(src_path, keep_sheets);
    if (!sheets.empty()) {
      platform::write_file_atomic(meta, sheets_meta_text(sheets, effective_fit_key(src_path, fit)));
      try {
        // A failure here does no harm to the cache: the reader takes only the content of the meta
        // file and checks the time of the PDF.
        set_file_times(meta, *source_mtime);
      } catch (const std::exception&) {
      }
    } else {
      std::error_code ec;
      // A meta file left from an earlier conversion would describe other sheets than this PDF
      // holds.
      fs::remove(meta, ec);
    }
    platform::diagnostic("convert", "cached PDF -> " + pdf.string());
  } catch (const std::exception& e) {
    platform::diagnostic("warn", "could not write PDF cache " + pdf.string() + ": " + e.what());
  }
}

namespace {

// One spelling for comparing and storing paths: /data/Plan.xlsx becomes \data\plan.xlsx, so letter
// case does not count.
std::string folded_path(const fs::path& p) {
  std::string out = platform::lower_text(absolute_path(p).string());
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

json sheets_json(const SheetList& sheets) {
  json out = json::array();
  for (const auto& s : sheets) out.push_back(s);
  return out;
}

}  // namespace

// Sheets and fitting are stored as settled, not as asked for. A source whose time cannot be read
// gets a null time, which _fingerprint_matches refuses.
json _conversion_fingerprint(const fs::path& src_path, const SheetList& keep_sheets, FitWidth fit) {
  auto mtime = file_mtime(src_path);
  return {{"source_path", folded_path(src_path)},
          {"source_mtime", mtime ? json(*mtime) : json(nullptr)},
          {"sheets", sheets_json(_effective_keep_sheets(src_path, keep_sheets))},
          {"fit_width", effective_fit_key(src_path, fit)}};
}

// Recomputes the fingerprint from the source as it is now and compares field by field. `stored`
// may be a whole cache record, since keys such as "path" are not looked at.
bool _fingerprint_matches(const json& stored, const fs::path& src_path, const SheetList& keep_sheets,
                          FitWidth fit) {
  if (!stored.is_object() || stored.empty() || src_path.empty() || !is_file(src_path)) return false;
  json live = _conversion_fingerprint(src_path, keep_sheets, fit);
  if (recorded_fit_key(stored) != live["fit_width"]) return false;
  if (!live["source_mtime"].is_number()) return false;
  auto stored_path = stored.value("source_path", json());
  if (!stored_path.is_string()) return false;
  // The stored form has backslashes; on this system they are separators again.
  std::string stored_text = stored_path.get<std::string>();
  // Left as \data\plan.xlsx, the text would be a relative name here, and folded_path would put the
  // current folder before it.
  std::replace(stored_text.begin(), stored_text.end(), '\\', '/');
  if (folded_path(stored_text) != live["source_path"]) return false;
  auto stored_mtime = stored.value("source_mtime", json());
  if (!stored_mtime.is_number() ||
      !_mtime_matches(stored_mtime.get<double>(), live["source_mtime"].get<double>())) {
    return false;
  }
  SheetList sheets = _normalize_keep_sheets(stored.value("sheets", json()));
  // A record without sheets stands for the default selection, as a missing sheets-meta file does
  // for a sidecar.
  if (sheets.empty()) sheets = _effective_keep_sheets(src_path, {});
  return sheets_json(sheets) == live["sheets"];
}

// "Q1 report (v2).xlsx" with id "3fa85f64-5717" gives "Q1_report__v2__3fa85f64.pdf". The id prefix
// keeps apart documents of one set that have the same name.
std::string set_conversion_file_name(const std::string& original_name, const std::string& file_id) {
  std::string stem = fs::path(original_name).stem().string();
  if (original_name.empty()) stem = "doc";
  // Letters and digits of any script, "_" and "-" stay; everything else becomes "_".
  std::string safe;
  int32_t i = 0, length = static_cast<int32_t>(stem.size());
  int chars = 0;
  // The limit counts characters, not bytes: 50 characters take at most 200 bytes in UTF-8, which
  // leaves room for the id and ".pdf" within the usual 255-byte limit for a file name.
  while (i < length && chars < 50) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(stem.data(), i, length, c);
    // U8_NEXT gives a negative value for a malformed sequence; type 0 is neither letter nor digit,
    // so it becomes "_".
    int8_t kind = c < 0 ? 0 : u_charType(c);
    bool word = c == '_' || c == '-' || (U_GC_L_MASK & U_MASK(kind)) || (U_GC_N_MASK & U_MASK(kind));
    safe += word ? stem.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)) : "_";
    ++chars;
  }
  std::string id = file_id.empty() ? "x" : file_id.substr(0, 8);
  return safe + "_" + id + ".pdf";
}

// The caller has to keep the returned record in the file's entry, as the PDF is found again only
// through it. A failure to make the folder or write the PDF gives a warning line and no record.
std::optional<json> _write_set_conversion_cache(const fs::path& set_dir, const std::string& file_id,
                                                const std::string& original_name, const fs::path& src_path,
                                                const std::string& pdf_bytes, const SheetList& keep_sheets,
                                                FitWidth fit) {
  if (pdf_bytes.empty() || set_dir.empty()) return std::nullopt;
  fs::path folder = set_dir / "conversions";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    platform::diagnostic("warn", "conversions dir: " + ec.message());
    return std::nullopt;
  }
  fs::path pdf = folder / set_conversion_file_name(original_name, file_id);
  try {
    platform::write_file_atomic(pdf, pdf_bytes);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("set conversion cache: ") + e.what());
    return std::nullopt;
  }
  json fingerprint;
  if (!src_path.empty() && is_file(src_path)) {
    fingerprint = _conversion_fingerprint(src_path, keep_sheets, fit);
  } else {
    // With no source on disk the record still says what was converted, but its null time keeps
    // _fingerprint_matches from accepting it, even if a file appears at that path later.
    fingerprint = {{"source_path", src_path.empty() ? std::string() : folded_path(src_path)},
                   {"source_mtime", nullptr},
                   {"sheets", sheets_json(keep_sheets)},
                   {"fit_width", effective_fit_key(src_path, fit)}};
  }
  return json{{"path", pdf.string()},
              {"source_path", fingerprint["source_path"]},
              {"source_mtime", fingerprint["source_mtime"]},
              {"sheets", fingerprint["sheets"]},
              {"fit_width", fingerprint["fit_width"]}};
}

std::optional<std::string> _read_set_conversion_cache(const json& file_entry, const fs::path& src_path,
                                                      const SheetList& keep_sheets, FitWidth fit) {
  if (!file_entry.is_object()) return std::nullopt;
  auto record = file_entry.value("conversion_cache", json());
  if (!record.is_object()) return std::nullopt;
  std::string pdf;
  if (record.value("path", json()).is_string()) pdf = record["path"].get<std::string>();
  // "pdf_path" is a second key for the same path, used only when "path" is absent, empty or not
  // text.
  if (pdf.empty() && record.value("pdf_path", json()).is_string())
    pdf = record["pdf_path"].get<std::string>();
  if (pdf.empty() || !is_file(pdf)) return std::nullopt;
  if (!_fingerprint_matches(record, src_path, keep_sheets, fit)) return std::nullopt;
  return platform::read_file(pdf);
}

// The set's own copy goes first; a null file_entry skips it and leaves only the sidecar.
std::pair<std::optional<std::string>, std::optional<std::string>> _peek_conversion_cache(
    const fs::path& src_path, const SheetList& keep_sheets, const json* file_entry, FitWidth fit) {
  if (file_entry) {
    if (auto bytes = _read_set_conversion_cache(*file_entry, src_path, keep_sheets, fit)) {
      return {std::move(bytes), "set"};
    }
  }
  if (auto bytes = _read_cached_conversion_pdf(src_path, keep_sheets, fit))
    return {std::move(bytes), "sidecar"};
  return {std::nullopt, std::nullopt};
}

}  // namespace quillmark::conversion
