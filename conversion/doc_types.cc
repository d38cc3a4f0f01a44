#include "conversion/doc_types.h"

#include <cctype>

namespace quillmark::conversion {

std::string _lower_ext(std::string_view filename) {
  // Only the last path component counts: a dot in a folder name is no extension.
  auto slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(filename.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::optional<std::string> _doc_type(std::string_view filename) {
  std::string ext = _lower_ext(filename);
  if (PDF_EXTS.count(ext)) return "PDF";
  if (WORD_EXTS.count(ext)) return "Word";
  if (EXCEL_EXTS.count(ext)) return "Excel";
  return std::nullopt;
}

}  // namespace quillmark::conversion
