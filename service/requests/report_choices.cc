/*
 * Turns a request, given as a JSON body or as query texts, into one ReportChoices record. The
 * query reader builds a small JSON body and hands it to the body reader, so both kinds of request
 * pass the same checks. The members are read in a fixed order and the first bad one throws, so a
 * faulty title block is reported before faulty options, and those before the lists and maps. A
 * throw ends the reading, so the caller gets a whole record or none.
 */
#include "service/requests/report_choices.h"

#include <stdexcept>

#include "platform/text.h"
#include "service/http/http_util.h"
#include "service/requests/page_records.h"

namespace quillmark::service {

namespace {

// A record the build could not read fails as a build that cannot be made does.
[[noreturn]] void refuse_as_build(const std::string& message) {
  throw HttpError(500, message, {{"traceback", "read_report_choices\nerror: " + message}});
}

// A member that must be an object when given (null and absent read as {}).
json object_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return json::object();
  if (!it->is_object()) throw HttpError(400, std::string(key) + " must be an object");
  return *it;
}

json list_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return json::array();
  if (!it->is_array()) throw HttpError(400, std::string(key) + " must be a list");
  return *it;
}

// An object of texts keyed by document id; an entry that is not text is refused, since
// read as nothing it would silently select every page or drop a heading.
std::map<std::string, std::string> text_entries(const json& body, const char* key) {
  std::map<std::string, std::string> entries;
  const json given = object_member(body, key);
  for (auto it = given.begin(); it != given.end(); ++it) {
    // A null entry counts as not given: {"a": "1-3", "b": null} yields an entry for a alone.
    if (it.value().is_null()) continue;
    if (!it.value().is_string()) {
      throw HttpError(400, "'" + std::string(key) + "' entry '" + it.key() + "' must be text.");
    }
    entries.emplace(it.key(), it.value().get<std::string>());
  }
  return entries;
}

std::vector<OrderItem> order_items(const json& body) {
  std::vector<OrderItem> items;
  for (const json& item : list_member(body, "item_order")) {
    // Any type but the exact text "agenda" leaves the flag false, so the entry counts as a
    // document.
    items.push_back({platform::text_member(item, "type") == "agenda", platform::text_member(item, "id"),
                     platform::text_member(item, "name"), platform::text_member(item, "description")});
  }
  return items;
}

// None and an empty list differ: null or absent gives none, which stands for every document, while
// [] gives a list that names no document. Entries that are not text are dropped, so ["a", 7] gives
// a alone and [7] gives the empty list, not none.
std::optional<std::vector<std::string>> included_ids(const json& body) {
  auto included = body.find("included_ids");
  if (included == body.end() || included->is_null()) return std::nullopt;
  if (!included->is_array()) throw HttpError(400, "included_ids must be a list");
  std::vector<std::string> ids;
  for (const json& id : *included) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

std::optional<assembly::TitleConfig> title_config(const json& body) {
  auto given = body.find("title_config");
  if (given == body.end() || given->is_null()) return std::nullopt;
  if (!given->is_object()) refuse_as_build("title_config must be an object");
  try {
    return parse_title_config(*given);
  } catch (const TitleConfigError& e) {
    refuse_as_build(e.what());
  }
}

// The options as given, checked as the build will read them, with the period the whole
// request goes by: the options' own, else the request's `report_period`.
void read_options(const json& body, ReportChoices& choices) {
  auto given = body.find("options");
  // Absent options become null, so read_report_options alone decides what a report without options
  // gets.
  const json options = given == body.end() ? json(nullptr) : *given;
  try {
    choices.options = read_report_options(options);
  } catch (const std::invalid_argument& e) {
    refuse_as_build(e.what());
  }
  // The order of the tests matters: on a const json, operator[] may be used only for a key that
  // exists.
  const bool options_name_one =
      options.is_object() && options.contains("report_period") && !options["report_period"].is_null();
  // A null period in the options counts as none given. The period already read is the fallback, so
  // it stays when the request has none either.
  if (!options_name_one)
    choices.options.report_period = json_text(body, "report_period", choices.options.report_period);
}

}  // namespace

ReportChoices read_report_choices(const json& body) {
  ReportChoices choices;
  choices.title_config = title_config(body);
  read_options(body, choices);
  choices.item_order = order_items(body);
  choices.page_selections = text_entries(body, "page_selections");
  choices.section_headings = text_entries(body, "section_headings");
  choices.logo_on_pages = object_member(body, "logo_on_pages");
  choices.sheet_selections = object_member(body, "sheet_selections");
  choices.included_ids = included_ids(body);
  const std::string index_title = trim(json_text(body, "index_title"));
  // A title of blanks is trimmed to nothing and leaves the record's default in place.
  if (!index_title.empty()) choices.index_title = index_title;
  choices.watermark = trim(json_text(body, "watermark"));
  choices.set_name = json_text(body, "set_name");
  choices.filename_label = json_text(body, "filename_label");
  choices.publish_path = trim(json_text(body, "publish_path"));
  choices.analysis_only = platform::truthy_member(body, "analysis_only");
  // The next two lines read analysis_only, so it must be set before them. It outranks both flags:
  // with analysis_only and no_summary both sent as true, no_index becomes true and no_summary
  // false.
  choices.no_index = choices.analysis_only || platform::truthy_member(body, "no_index");
  choices.no_summary = !choices.analysis_only && platform::truthy_member(body, "no_summary");
  return choices;
}

ReportChoices read_report_choices(const std::map<std::string, std::string>& query) {
  json body = json::object();
  for (const char* key : {"set_name", "filename_label", "report_period"}) {
    auto it = query.find(key);
    if (it != query.end()) body[key] = it->second;
  }
  auto analysis_only = query.find("analysis_only");
  // The text is compared here and passed on as a real boolean, so "0", "yes" and an empty value
  // all read as false.
  body["analysis_only"] =
      analysis_only != query.end() && (analysis_only->second == "1" || analysis_only->second == "true");
  // The json argument picks the other overload, so this is no recursion.
  return read_report_choices(body);
}

}  // namespace quillmark::service
