/*
 * Turns a generation request's choices into the published file name, the archive label and the
 * logo decision for each document. The functions keep no state and depend only on their arguments.
 */
#include "service/generate_request.h"

#include <algorithm>
#include <cctype>

#include "platform/file_names.h"
#include "service/http_util.h"

namespace quillmark::service {

namespace {

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, hence the unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string _clean_filename_label(const std::string& label) {
  return platform::safe_file_name_part(trim(label), false);
}

std::string _safe_set_name(const std::string& set_name) { return platform::safe_file_name_part(set_name, true); }

std::string _publish_name(const std::string& safe_set, const std::string& month_label, bool analysis_only) {
  const std::string kind = analysis_only ? "Analysis_" : "";
  // Set "Q1" and label "May" give Q1_May.pdf, or Q1_Analysis_May.pdf for analysis only; without a
  // set they give Board_Report_May.pdf or Analysis_May.pdf.
  if (safe_set.empty()) return (analysis_only ? "Analysis_" : "Board_Report_") + month_label + ".pdf";
  return safe_set + "_" + kind + month_label + ".pdf";
}

std::string _logo_override(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  // Only booleans and text can override: the number 1 gives "default", the text "1" gives "yes".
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

std::string _archive_label(bool analysis_only, bool no_index, bool no_summary, bool has_summary_defs) {
  if (analysis_only) return "Analysis Only";
  std::string label = no_index ? "No Index" : "";
  // Leaving out analyses is named only if some were defined, as in "No Index, No Analysis".
  if (no_summary && has_summary_defs) label += label.empty() ? "No Analysis" : ", No Analysis";
  return label.empty() ? "Full Report" : label;
}

}  // namespace quillmark::service
