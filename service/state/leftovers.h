// What a host that was killed leaves behind: temporary reports, /view-doc copies, the
// files of conversions under way and LibreOffice's instance folders, and the partial files
// of the atomic writer. A start removes those older than LEFTOVER_AGE, found
// by the names this program gives them, in the folders it writes; younger ones may belong
// to a host of another data folder that is running now.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmark::service {

inline constexpr std::chrono::hours LEFTOVER_AGE{24};

// The name prefixes of the temporary reports, of the /view-doc copies and of the PDFs opened
// for one analysis or an index preview (temporary folder).
inline constexpr const char* REPORT_TEMP_PREFIX = "quillmark_report_";
inline constexpr const char* VIEW_COPY_PREFIX = "quillmark_view_";
inline constexpr const char* ANALYSIS_PDF_PREFIX = "quillmark_analysis_";
inline constexpr const char* INDEX_PREVIEW_PREFIX = "quillmark_index_preview_";

// Whether the name is one the program gives a file in the temporary folder, or a partial
// file of the atomic writer (".{name}.XXXXXX.tmp").
bool is_temporary_name(const std::string& name);
bool is_partial_write_name(const std::string& name);

// Removes, in `temp_dir`, the PDFs of the prefixes above, the conversions' files and the
// instance folders of LibreOffice (whole, when they are this user's own and no link), and
// in every folder of `written` (not below it) and in `temp_dir`, partial writes, each older
// than LEFTOVER_AGE. Returns how many files and folders went; one that cannot be removed
// stays.
int remove_leftovers(const std::filesystem::path& temp_dir,
                     const std::vector<std::filesystem::path>& written);

}  // namespace quillmark::service
