// Word and Excel files to PDF bytes through Office, with the sidecar cache consulted first
// and written after.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "conversion/office_batch.h"
#include "conversion/workbooks.h"
#include "platform/office.h"

namespace quillmark::conversion {

// A failure of the conversion itself (unsupported type, no PDF made, Office missing), as
// opposed to a failure that Office or the file system raised and that passes on unchanged.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The PDF of a Word or Excel file on disk, in the given batch. keep_sheets applies to
// workbooks only (empty: the first sheet), and so does `fit` (see _excel_trim_sheets). Throws
// ConversionError, platform::OfficeError, or a file-system error.
std::string _convert_to_pdf_bytes(const std::filesystem::path& src_path, const SheetList& keep_sheets,
                                  OfficeBatch& office, FitWidth fit = DEFAULT_FIT_WIDTH);
// The same in a batch of its own, started and ended for this one file.
std::string _convert_to_pdf_bytes(const std::filesystem::path& src_path, const SheetList& keep_sheets,
                                  platform::Office& office, FitWidth fit = DEFAULT_FIT_WIDTH);

// Bytes named `original_name` converted from a temporary file (so no sidecar is read or
// written), deleted whatever happens.
std::string _convert_bytes_to_pdf(const std::string& raw_bytes, const std::string& original_name,
                                  const SheetList& keep_sheets, OfficeBatch& office,
                                  FitWidth fit = DEFAULT_FIT_WIDTH);
std::string _convert_bytes_to_pdf(const std::string& raw_bytes, const std::string& original_name,
                                  const SheetList& keep_sheets, platform::Office& office,
                                  FitWidth fit = DEFAULT_FIT_WIDTH);

}  // namespace quillmark::conversion
