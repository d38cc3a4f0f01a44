// The name prefixes of the files a conversion makes in the temporary folder, each deleted
// when the conversion ends; a start removes old ones that a killed host left.
#pragma once

#include <array>

namespace quillmark::conversion {

inline constexpr const char* WORD_COPY_PREFIX = "quillmark_wd_";       // the copy Office opens
inline constexpr const char* WORKBOOK_COPY_PREFIX = "quillmark_xl_";   // the same, cut to its sheets
inline constexpr const char* OFFICE_PDF_PREFIX = "quillmark_off_";     // the PDF Office writes
inline constexpr const char* UPLOADED_BYTES_PREFIX = "quillmark_in_";  // bytes converted from memory

inline constexpr std::array<const char*, 4> CONVERSION_TEMP_PREFIXES = {
    WORD_COPY_PREFIX, WORKBOOK_COPY_PREFIX, OFFICE_PDF_PREFIX, UPLOADED_BYTES_PREFIX};

}  // namespace quillmark::conversion
