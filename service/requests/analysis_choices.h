// The analysis choices of a request, read once at the edge by the routes that analyse
// documents: /generate (its analysis step) and /generate-summaries.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/http/json_text.h"

namespace quillmark::service {

struct AnalysisChoices {
  // By document id: the request's analysis record for it (an object; one of another kind
  // reads as {}), as the page keeps it.
  std::map<std::string, json> entries;
  std::optional<std::vector<std::string>> file_ids;  // none: every document
  std::vector<std::string> summary_only_ids;         // analysed, not in the report
  json item_order = json::array();                   // the page's items, the candidates' order
};

// `entries_member` names the records by id ("file_summaries" for /generate, "definitions"
// for /generate-summaries); a member of another kind than an object reads as none.
// Throws HttpError 400 when `summary_only_ids` or `item_order` is given and not a list.
AnalysisChoices read_analysis_choices(const json& body, const char* entries_member);

}  // namespace quillmark::service
