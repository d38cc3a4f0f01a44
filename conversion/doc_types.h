// Document kinds, decided from the file name's extension alone.
//
// The extension lists are the one source of every place that names them: the kinds below,
// the file dialog's filters and the upload field's accepted types.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quillmark::conversion {

// In the order the dialogs and the page list them.
inline constexpr std::array<std::string_view, 1> PDF_EXTS = {".pdf"};
inline constexpr std::array<std::string_view, 12> WORD_EXTS = {
    ".doc", ".docx", ".dot", ".dotx", ".rtf", ".txt", ".htm", ".html", ".mht", ".mhtml", ".odt", ".xml"};
inline constexpr std::array<std::string_view, 6> EXCEL_EXTS = {".xls",  ".xlsx", ".xlt",
                                                               ".xltx", ".csv",  ".ods"};
// Only these workbooks have their sheet names read and can be cut to selected sheets.
inline const std::set<std::string, std::less<>> _EXCEL_SHEET_EXTS = {".xlsx", ".xltx", ".xlsm"};

// The extension from the last dot of the file name, in lower case ("" when none).
std::string lower_ext(std::string_view filename);

// "PDF", "Word", "Excel", or nothing for an unsupported name.
std::optional<std::string> _doc_type(std::string_view filename);

// A file dialog's pattern list: "*.doc *.docx ...".
std::string dialog_patterns(std::span<const std::string_view> extensions);

// Every supported extension, PDF, Word and Excel in that order, as an HTML file input's
// `accept` list: ".pdf,.doc,...".
std::string accepted_upload_types();

}  // namespace quillmark::conversion
