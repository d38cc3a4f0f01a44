// The tone of an analysis whose instruction names none: the one place it is written (the
// session's records, the tools, the pass and the page's defaults all take it from here).
#pragma once

namespace quillmark::analysis {

inline constexpr const char* DEFAULT_TONE = "executive";

}  // namespace quillmark::analysis
