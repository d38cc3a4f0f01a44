// Document kinds, decided from the file name's extension alone.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillmark::conversion {

inline const std::set<std::string, std::less<>> PDF_EXTS = {".pdf"};
inline const std::set<std::string, std::less<>> WORD_EXTS = {
    ".doc", ".docx", ".dot", ".dotx", ".rtf", ".txt", ".htm", ".html", ".mht", ".mhtml", ".odt", ".xml"};
inline const std::set<std::string, std::less<>> EXCEL_EXTS = {".xls", ".xlsx", ".xlt", ".xltx", ".csv", ".ods"};
// Only these workbooks have their sheet names read and can be cut to selected sheets.
inline const std::set<std::string, std::less<>> _EXCEL_SHEET_EXTS = {".xlsx", ".xltx", ".xlsm"};

// The extension from the last dot of the file name, in lower case ("" when none).
std::string _lower_ext(std::string_view filename);

// "PDF", "Word", "Excel", or nothing for an unsupported name.
std::optional<std::string> _doc_type(std::string_view filename);

}  // namespace quillmark::conversion
