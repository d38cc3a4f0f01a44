#include "service/generate_request.h"

#include <algorithm>
#include <cctype>

#include "platform/files.h"
#include "service/http_util.h"

namespace quillmark::service {

namespace {

bool removed(unsigned char c) {
  return c < 0x20 || std::string_view("<>:/\\|?*\"").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string without_removed(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (!removed(c)) out.push_back(static_cast<char>(c));
  }
  return out;
}

// The length of the white-space character at `at` (ASCII blanks and the Unicode spaces),
// or 0.
size_t space_at(const std::string& text, size_t at) {
  static const std::string_view unicode_spaces[] = {
      "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u0085"};
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  const std::string_view rest(text.data() + at, text.size() - at);
  for (std::string_view space : unicode_spaces) {
    if (rest.starts_with(space)) return space.size();
  }
  return 0;
}

std::string underscored_and_cut(const std::string& text) {
  std::string out;
  bool in_space = false;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = space_at(text, i)) {
      if (!in_space) out.push_back('_');
      in_space = true;
      i += n;
    } else {
      out.push_back(text[i++]);
      in_space = false;
    }
  }
  // The first 50 characters, not bytes: never cut a UTF-8 sequence.
  size_t characters = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && characters++ == 50) return out.substr(0, i);
  }
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string _clean_filename_label(const std::string& label) {
  return underscored_and_cut(without_removed(trim(label)));
}

std::string _safe_set_name(const std::string& set_name) {
  return underscored_and_cut(trim(without_removed(set_name)));
}

std::string _set_name_or_default(const std::string& set_name) {
  std::string trimmed = trim(set_name);
  return trimmed.empty() ? "Un-named Set" : trimmed;
}

std::string _publish_name(const std::string& safe_set, const std::string& month_label, bool analysis_only) {
  const std::string kind = analysis_only ? "Analysis_" : "";
  const size_t limit = platform::MAX_WRITTEN_NAME_BYTES;
  if (safe_set.empty()) {
    const std::string prefix = analysis_only ? "Analysis_" : "Board_Report_";
    return prefix + platform::cut_utf8(month_label, limit - prefix.size() - 4) + ".pdf";
  }
  const size_t room = limit - 1 - kind.size() - 4;  // for the set part and the label
  std::string set = safe_set;
  std::string label = month_label;
  if (set.size() + label.size() > room) {
    // The set part gives way first, down to half the room, so that the period still shows.
    set = platform::cut_utf8(set, std::max(room / 2, room - std::min(label.size(), room)));
    label = platform::cut_utf8(label, room - set.size());
  }
  return set + "_" + kind + label + ".pdf";
}

std::string _logo_override(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (!value.is_string()) return "default";
  const std::string text = lower(value.get<std::string>());
  if (text == "yes" || text == "true" || text == "1") return "yes";
  if (text == "no" || text == "false" || text == "0") return "no";
  return "default";
}

bool _logo_flag(bool logo_exists, bool logo_on_docs, const json& override_value) {
  if (!logo_exists) return false;
  const std::string choice = _logo_override(override_value);
  if (choice == "yes") return true;
  if (choice == "no") return false;
  return logo_on_docs;
}

}  // namespace quillmark::service
