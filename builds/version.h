// The program's version. Bumped for every build that is handed out.
#pragma once

namespace quillmark::builds {

inline constexpr const char* VERSION = "1.98.28";

}  // namespace quillmark::builds
