// Open XML workbooks read and cut down without Office: sheet names, and a copy that keeps
// only the selected sheets with their formulas replaced by the values last stored.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::conversion {

using SheetList = std::vector<std::string>;

// Whether each kept sheet is printed one page wide (as many pages tall as it needs): never,
// only the sheets whose used range is wider than their page (the default), or every one.
enum class FitWidth { off, wide_sheets, every_sheet };
inline constexpr FitWidth DEFAULT_FIT_WIDTH = FitWidth::wide_sheets;

// The setting as caches record it ("off", "wide", "all"), and back; an unknown text is off,
// which is what a conversion recorded before the setting existed was made with.
std::string fit_width_key(FitWidth fit);
FitWidth fit_width_from_key(const std::string& key);

// Every sheet name of the workbook, in workbook order, hidden ones included; empty when the
// extension is not one of _EXCEL_SHEET_EXTS or the file cannot be read (a warning line).
SheetList _get_excel_sheet_names(const std::filesystem::path& src_path);
SheetList _get_excel_sheet_names_from_bytes(const std::string& raw_bytes, const std::string& filename);

// (a new quillmark_xl_*.xlsx holding only the kept sheets, true), or (src_path, false) when
// the workbook is kept whole, is not an Open XML workbook, or cannot be cut (a warning
// line). Kept: the sheets named in keep_sheets, in workbook order; the first sheet alone
// when none of them exists or the selection is empty. Each kept sheet that `fit` fits gets
// the page style "one page wide, as many tall as needed", in landscape when its used range
// is wider than tall, and loses its manual column breaks; a workbook with a sheet to fit is
// copied even when every sheet is kept. The caller deletes a created file.
std::pair<std::filesystem::path, bool> _excel_trim_sheets(const std::filesystem::path& src_path,
                                                          const SheetList& keep_sheets,
                                                          FitWidth fit = DEFAULT_FIT_WIDTH);

}  // namespace quillmark::conversion
