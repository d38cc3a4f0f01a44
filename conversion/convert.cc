#include "conversion/convert.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "conversion/caches.h"
#include "conversion/diagnostics.h"
#include "conversion/doc_types.h"
#include "conversion/temp_names.h"
#include "platform/files.h"
#include "platform/office.h"
#include "platform/paths.h"
#include "platform/test_hold.h"
#include "platform/text.h"

namespace quillmark::conversion {

namespace fs = std::filesystem;

namespace {

// Runs in destructors and in catch blocks, where an error of its own would end the program or hide
// the first one, so the result is dropped.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Deletes a temporary file when the scope ends, on every path.
struct TempFile {
  fs::path path;
  ~TempFile() {
    // An empty path means there is nothing to delete; convert_excel uses this to give up a file
    // early.
    if (!path.empty()) remove_quietly(path);
  }
};

// Deletes a temporary folder and what is in it when the scope ends.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A copy of the source that Office opens instead of the source: content and times only.
fs::path copy_for_office(const fs::path& source, const std::string& prefix, const std::string& default_ext) {
  std::string ext = source.extension().string();
  fs::path copy = platform::make_temp_file(platform::temp_dir(), prefix, ext.empty() ? default_ext : ext);
  try {
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    // The copy takes the source's mode; in the temporary folder it is the user's alone.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    fs::last_write_time(copy, fs::last_write_time(source));
  } catch (...) {
    remove_quietly(copy);
    throw;
  }
  return copy;
}

// Office opens a temporary copy, whose name the user never saw: a file it cannot open is
// named as the user knows it, with what to try.
std::string could_not_open_text(const fs::path& copy, const std::string& user_name) {
  std::error_code ec;
  if (fs::file_size(copy, ec) == 0 && !ec) return "the file is empty.";
  return "LibreOffice could not open " + user_name +
         ". It may be damaged, protected by a password or not really of its kind: check that it opens in "
         "Word or LibreOffice, save it there as a new file and add that file.";
}

// Open, save as PDF and close: the close runs whenever the open succeeded, and a failing
// save is the error that passes on.
void export_pdf(platform::OfficeInstance& app, const fs::path& file, const fs::path& output,
                const std::string& user_name) {
  std::unique_ptr<platform::OfficeDocument> doc;
  try {
    doc = app.open(file);
  } catch (const platform::OfficeError& e) {
    if (e.instance_lost()) throw;
    throw platform::OfficeError(could_not_open_text(file, user_name));
  }
  platform::test_hold_point("office.export");  // the office running, the document open
  try {
    doc->save_as_pdf(output);
  } catch (...) {
    try {
      doc->close();
    } catch (const std::exception&) {
    }
    throw;
  }
  doc->close();
}

void convert_word(const fs::path& src, const fs::path& output, OfficeBatch& batch,
                  const std::string& user_name) {
  TempFile copy{copy_for_office(src, WORD_COPY_PREFIX, ".docx")};
  export_pdf(batch.word_app(), copy.path, output, user_name);
}

void convert_excel(const fs::path& src, const SheetList& keep_sheets, FitWidth fit, const fs::path& output,
                   OfficeBatch& batch, const std::string& user_name) {
  auto [workbook, created] = _excel_trim_sheets(src, keep_sheets, fit);
  TempFile trimmed{created ? workbook : fs::path()};
  TempFile copy{copy_for_office(workbook, WORKBOOK_COPY_PREFIX, ".xlsx")};
  if (created) {
    remove_quietly(trimmed.path);
    trimmed.path.clear();
  }
  export_pdf(batch.excel_app(), copy.path, output, user_name);
}

// ".docx" gives "DOCX"; a missing extension or a lone dot gives "Office".
std::string upper_ext_label(const std::string& ext) {
  if (ext.size() < 2) return "Office";
  std::string out = ext.substr(1);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

// `user_name` is the file's name as the user knows it (an upload converts from a
// temporary file of another name).
std::string convert_file(const fs::path& src_path, const std::string& user_name, const SheetList& keep_sheets,
                         FitWidth fit, OfficeBatch* given, platform::Office& office) {
  if (auto cached = _read_cached_conversion_pdf(src_path, keep_sheets, fit)) {
    platform::diagnostic("convert", "cache hit: " + src_path.string());
    _diag("cache_hit", {.kind = "sidecar", .path = src_path.string(), .ms = 0, .detail = "sidecar PDF"});
    return std::move(*cached);
  }
  _diag("cache_miss", {.path = src_path.string(), .detail = "starting Office convert"});
  if (!office.installed()) throw ConversionError(office.unavailable_message());

  std::string ext = lower_ext(src_path.string());
  fs::path src = fs::absolute(src_path);
  // Office makes the file with a mode of its own choosing, so it writes it in a folder shut
  // to other accounts (named as an Office instance's folder, which the leftovers take whole).
  const TempFolder output_folder{
      platform::make_private_folder(platform::temp_dir(), platform::OFFICE_FOLDER_PREFIX)};
  const TempFile output{output_folder.path / "converted.pdf"};

  std::optional<OfficeBatch> own;
  OfficeBatch& batch = given ? *given : own.emplace(office);
  platform::test_hold_point("office.convert");
  auto start = std::chrono::steady_clock::now();
  try {
    const std::optional<std::string> type = _doc_type(src_path.filename().string());
    if (type == "Word") {
      convert_word(src, output.path, batch, user_name);
    } else if (type == "Excel") {
      convert_excel(src, keep_sheets, fit, output.path, batch, user_name);
    } else {
      throw ConversionError("Unsupported file type for Office conversion: '" + ext + "'.");
    }
    std::error_code ec;
    if (!fs::exists(output.path, ec)) throw ConversionError("Office did not produce a PDF output.");
    auto bytes = platform::read_file(output.path);
    if (!bytes) throw std::runtime_error("cannot read " + output.path.string());
    _write_cached_conversion_pdf(src_path, *bytes, keep_sheets, fit);
    _diag("convert_done", {.path = src_path.string(), .ms = ms_since(start), .detail = upper_ext_label(ext)});
    return std::move(*bytes);
  } catch (const std::exception& e) {
    _diag("convert_error",
          {.path = src_path.string(), .ms = ms_since(start), .detail = diag_error_text(e.what())});
    auto* office_error = dynamic_cast<const platform::OfficeError*>(&e);
    if (office_error && office_error->instance_lost()) batch.instance_lost();
    throw;
  }
}

std::string convert_bytes(const std::string& raw_bytes, const std::string& original_name,
                          const SheetList& keep_sheets, FitWidth fit, OfficeBatch* batch,
                          platform::Office& office) {
  std::string suffix = lower_ext(original_name);
  TempFile file{platform::make_temp_file(platform::temp_dir(), UPLOADED_BYTES_PREFIX,
                                         suffix.empty() ? ".tmp" : suffix)};
  platform::write_file_atomic(file.path, raw_bytes);
  return convert_file(file.path, original_name, keep_sheets, fit, batch, office);
}

}  // namespace

std::string _convert_to_pdf_bytes(const fs::path& src_path, const SheetList& keep_sheets, OfficeBatch& office,
                                  FitWidth fit) {
  return convert_file(src_path, src_path.filename().string(), keep_sheets, fit, &office, office.office());
}

std::string _convert_to_pdf_bytes(const fs::path& src_path, const SheetList& keep_sheets,
                                  platform::Office& office, FitWidth fit) {
  return convert_file(src_path, src_path.filename().string(), keep_sheets, fit, nullptr, office);
}

std::string _convert_bytes_to_pdf(const std::string& raw_bytes, const std::string& original_name,
                                  const SheetList& keep_sheets, OfficeBatch& office, FitWidth fit) {
  return convert_bytes(raw_bytes, original_name, keep_sheets, fit, &office, office.office());
}

std::string _convert_bytes_to_pdf(const std::string& raw_bytes, const std::string& original_name,
                                  const SheetList& keep_sheets, platform::Office& office, FitWidth fit) {
  return convert_bytes(raw_bytes, original_name, keep_sheets, fit, nullptr, office);
}

}  // namespace quillmark::conversion
