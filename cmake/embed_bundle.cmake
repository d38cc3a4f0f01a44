# Writes the C++ source that carries the front-end files inside the executable: every file
# named in FILES (relative to ROOT, separated by "|") as a byte array, and the table that
# built_in_bundle() gives.
# Run at build time (cmake -P) so the files in the tree stay the one source of the pages.
#   cmake -DROOT=<tree> -DOUT=<file.cc> -DFILES=<a|b|c> -P embed_bundle.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${ROOT}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char FILE_${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(FILE_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Made at build time from the files it names; edit those, not this.
#include \"platform/bundle.h\"

namespace quillmark::platform {

namespace {

${body}
const BundleFile FILES[] = {
${table}};

}  // namespace

std::span<const BundleFile> built_in_bundle() { return FILES; }

}  // namespace quillmark::platform
")
# Written only when it changed, so a rebuild compiles it only then.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
