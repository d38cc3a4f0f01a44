// The settings of an analysis whose instruction names none: the one place they are written
// (the session's records, the saved sets, the tools, the pass and the page's defaults all
// take them from here).
#pragma once

namespace quillmark::analysis {

inline constexpr const char* DEFAULT_LENGTH = "paragraph";
inline constexpr const char* DEFAULT_TONE = "executive";
inline constexpr const char* DEFAULT_OPERATION = "analyze";

}  // namespace quillmark::analysis
