/*
 * Sorts file names into document kinds by extension and turns the same extension lists into the
 * strings a file dialog and an upload field expect. Both strings come from one joining helper, so
 * a change to a list reaches them and the kind test together.
 */
#include "conversion/doc_types.h"

#include <algorithm>
#include <cctype>

namespace quillmark::conversion {

namespace {

bool listed(std::span<const std::string_view> extensions, std::string_view ext) {
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// A non-empty `out` is a list to continue, so a separator goes before the first new extension too.
std::string joined(std::span<const std::string_view> extensions, std::string_view prefix,
                   std::string_view separator, std::string out = "") {
  for (std::string_view ext : extensions) {
    if (!out.empty()) out += separator;
    out += prefix;
    out += ext;
  }
  return out;
}

}  // namespace

std::string lower_ext(std::string_view filename) {
  // Only the last path component counts: a dot in a folder name is no extension.
  auto slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "";
  // The dot stays in: "Report.PDF" gives ".pdf", matching how the lists are written.
  std::string ext(filename.substr(dot));
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::optional<std::string> _doc_type(std::string_view filename) {
  std::string ext = lower_ext(filename);
  if (listed(PDF_EXTS, ext)) return "PDF";
  if (listed(WORD_EXTS, ext)) return "Word";
  if (listed(EXCEL_EXTS, ext)) return "Excel";
  return std::nullopt;
}

std::string dialog_patterns(std::span<const std::string_view> extensions) {
  return joined(extensions, "*", " ");
}

std::string accepted_upload_types() {
  // The innermost call runs first and seeds the next, which puts PDF first and Excel last.
  return joined(EXCEL_EXTS, "", ",", joined(WORD_EXTS, "", ",", joined(PDF_EXTS, "", ",")));
}

}  // namespace quillmark::conversion
