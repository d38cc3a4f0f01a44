/*
 * Derives file names, logo choices and archive labels from plain request values, with no shared
 * state. publish_name only cuts and joins its parts, so the set name and the label have to be
 * cleaned beforehand, which is what safe_set_name and clean_filename_label do.
 */
#include "service/requests/generate_request.h"

#include <algorithm>

#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/text.h"
#include "service/http/http_util.h"

namespace quillmark::service {

std::string clean_filename_label(const std::string& label) {
  return platform::safe_file_name_part(trim(label), false);
}

std::string safe_set_name(const std::string& set_name) {
  return platform::safe_file_name_part(set_name, true);
}

std::string set_name_or_default(const std::string& set_name) {
  std::string trimmed = trim(set_name);
  return trimmed.empty() ? "Un-named Set" : trimmed;
}

std::string publish_name(const std::string& safe_set, const std::string& month_label, bool analysis_only) {
  const std::string kind = analysis_only ? "Analysis_" : "";
  const size_t limit = platform::MAX_WRITTEN_NAME_BYTES;
  if (safe_set.empty()) {
    const std::string prefix = analysis_only ? "Analysis_" : "Board_Report_";
    return prefix + platform::cut_utf8(month_label, limit - prefix.size() - 4) + ".pdf";
  }
  // Besides the set and the label, the name holds one underscore, the kind and the four bytes of
  // ".pdf".
  const size_t room = limit - 1 - kind.size() - 4;  // for the set part and the label
  std::string set = safe_set;
  std::string label = month_label;
  // With a room of 200, a set of 180 bytes and a label of 50, the set gets max(100, 200 - 50) =
  // 150 and the label keeps its 50. With both at 150, each is cut to 100. The inner min keeps the
  // unsigned subtraction from wrapping when the label alone is longer than the room.
  if (set.size() + label.size() > room) {
    // The set part gives way first, down to half the room, so that the period still shows.
    set = platform::cut_utf8(set, std::max(room / 2, room - std::min(label.size(), room)));
    label = platform::cut_utf8(label, room - set.size());
  }
  return set + "_" + kind + label + ".pdf";
}

std::string logo_override(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (!value.is_string()) return "default";
  const std::string text = platform::ascii_lower(value.get<std::string>());
  if (text == "yes" || text == "true" || text == "1") return "yes";
  if (text == "no" || text == "false" || text == "0") return "no";
  return "default";
}

bool logo_flag(bool logo_exists, bool logo_on_docs, const json& override_value) {
  if (!logo_exists) return false;
  const std::string choice = logo_override(override_value);
  if (choice == "yes") return true;
  if (choice == "no") return false;
  return logo_on_docs;
}

std::string archive_label(bool analysis_only, bool no_index, bool no_summary, bool has_summary_defs) {
  if (analysis_only) return "Analysis Only";
  std::string label = no_index ? "No Index" : "";
  // The comma is added only after "No Index", so the result is "No Index, No Analysis" or plain
  // "No Analysis".
  if (no_summary && has_summary_defs) label += label.empty() ? "No Analysis" : ", No Analysis";
  return label.empty() ? "Full Report" : label;
}

}  // namespace quillmark::service
