/*
 * Turns a JSON request body into AnalysisChoices with two levels of strictness. The entries member
 * and file_ids are ignored when they are of the wrong kind, while summary_only_ids and item_order
 * go through list_member, which refuses a value that is neither null nor a list.
 */
#include "service/requests/analysis_choices.h"

#include "service/http/http_util.h"

namespace quillmark::service {

namespace {

const json* list_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return nullptr;
  if (!it->is_array()) throw HttpError(400, std::string(key) + " must be a list");
  return &*it;
}

std::vector<std::string> texts_of(const json& list) {
  std::vector<std::string> texts;
  for (const json& value : list) {
    // Items that are not text are dropped, so ["a", 3] gives just "a".
    if (value.is_string()) texts.push_back(value.get<std::string>());
  }
  return texts;
}

}  // namespace

AnalysisChoices read_analysis_choices(const json& body, const char* entries_member) {
  AnalysisChoices choices;
  auto entries = body.find(entries_member);
  if (entries != body.end() && entries->is_object()) {
    for (auto it = entries->begin(); it != entries->end(); ++it)
      choices.entries.emplace(it.key(), it.value().is_object() ? it.value() : json::object());
  }
  auto file_ids = body.find("file_ids");
  // An empty list sets file_ids to an empty vector, which differs from the unset optional that
  // stands for every document.
  if (file_ids != body.end() && file_ids->is_array()) choices.file_ids = texts_of(*file_ids);
  if (const json* only = list_member(body, "summary_only_ids")) choices.summary_only_ids = texts_of(*only);
  if (const json* items = list_member(body, "item_order")) choices.item_order = *items;
  return choices;
}

}  // namespace quillmark::service
