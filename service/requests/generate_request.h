// The pieces of a generation request that need no session: file names and logo choices.
#pragma once

#include <string>

#include "service/http/json_text.h"

namespace quillmark::service {

// `filename_label` made safe for a file name: trimmed, the characters < > : / \ | ? * "
// and U+0000 to U+001F removed, each run of white space one "_", cut to 50 characters.
std::string clean_filename_label(const std::string& label);

// The set part of the publish name: as the label, but trimmed again after the removal.
std::string safe_set_name(const std::string& set_name);

// The request's set name trimmed, "Un-named Set" when that leaves nothing.
std::string set_name_or_default(const std::string& set_name);

// The publish file name: "{set}_{label}.pdf" ("{set}_Analysis_{label}.pdf" for an
// analysis-only report), or without a set part "Board_Report_{label}.pdf"
// ("Analysis_{label}.pdf"). Fifty letters of a script written in several bytes each would
// make a name longer than a file system allows, so the set part (then the label) is cut,
// never inside a character, until the name and the atomic writer's temporary name beside
// it fit (platform::MAX_WRITTEN_NAME_BYTES).
std::string publish_name(const std::string& safe_set, const std::string& month_label, bool analysis_only);

// A document's logo override as "yes", "no" or "default": true or "yes"/"true"/"1" in any
// case is "yes", false or "no"/"false"/"0" is "no", anything else (or nothing) "default".
std::string logo_override(const json& value);

// Whether a document carries the logo: never without a logo; else its override, and for
// "default" the global choice (`logo_on_docs`).
bool logo_flag(bool logo_exists, bool logo_on_docs, const json& override_value);

// The archive's label of a build: "Analysis Only", else "No Index" and "No Analysis"
// (when analysis was skipped although an instruction was there) joined by ", ", else
// "Full Report".
std::string archive_label(bool analysis_only, bool no_index, bool no_summary, bool has_summary_defs);

}  // namespace quillmark::service
