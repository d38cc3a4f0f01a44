// The report's choices of a request, read and checked once, at the edge, by every route that
// builds, counts, previews or names a report (/generate, /index-page-count, /preview-index,
// /publish-target, /publish-name), so that the same input gets the same answer from each.
// Nothing past this reader looks at the request's members by name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assembly/report_options.h"
#include "assembly/title_config.h"
#include "service/http/json_text.h"

namespace quillmark::service {

// One entry of the page's item list: an agenda item with its texts, or a document by id.
struct OrderItem {
  bool agenda = false;
  std::string id;  // a document's
  std::string name;
  std::string description;
};

struct ReportChoices {
  std::optional<assembly::TitleConfig> title_config;  // none: the plain title
  // The options' report_period is the request's `report_period` when the options give none.
  assembly::ReportOptions options;
  std::vector<OrderItem> item_order;                     // empty: the documents in session order
  std::map<std::string, std::string> page_selections;    // by document id
  std::map<std::string, std::string> section_headings;   // by document id
  json logo_on_pages = json::object();                   // by document id: the override as given
  json sheet_selections = json::object();                // by document id, for the refresh
  std::optional<std::vector<std::string>> included_ids;  // none: every document
  std::string index_title = "Board Report";
  std::string watermark;  // trimmed; "" for none
  std::string set_name;
  std::string filename_label;
  std::string publish_path;  // trimmed
  bool no_index = false;     // also set by analysis_only
  bool no_summary = false;   // never with analysis_only
  bool analysis_only = false;
};

// Every member of `body` that a report's choices are made of, read and checked. Throws
// HttpError: 400 for a member of the wrong kind (a list, object or text where the page
// always sends one), 500 with the build's own message for a title block or options record
// the build could not read (a report of them fails as a build that cannot be made).
ReportChoices read_report_choices(const json& body);

// The same from a query's parameters (all texts): set_name, filename_label, report_period
// and analysis_only ("1" or "true").
ReportChoices read_report_choices(const std::map<std::string, std::string>& query);

}  // namespace quillmark::service
