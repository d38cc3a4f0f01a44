// The analysis routes: the API key, on-demand analyses, one analysis as a PDF, the
// instruction editor's tools and its help page; and the analysis step of /generate.
#include <time.h>

#include <fstream>
#include <map>
#include <unordered_map>

#include "analysis/analysis_cache.h"
#include "analysis/analysis_pass.h"
#include "analysis/api_key.h"
#include "analysis/authoring_tools.h"
#include "analysis/client.h"
#include "analysis/text_chars.h"
#include "assembly/analysis_pages.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/analysis_step.h"
#include "service/leftovers.h"
#include "service/open_foreground.h"
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

// Serves the analysis requests of the page and runs the analysis step inside a generation. A
// handler parses the JSON body, works on a snapshot of the session or on the body alone, calls the
// analysis code and answers JSON; an HttpError carries a refusal to the client. On-demand analyses
// and the generation step share one cache file and one way back into the session: the record is
// converted to a PassRecord, and its analysis fields are copied onto the stored record. Since
// snapshots are copies, a result that skips this write-back is lost to later requests.
constexpr const char* HTML = "text/html; charset=utf-8";

// Local time without a zone offset, such as 2024-05-01T09:30:00. That is 19 characters and a
// terminator, so the 32-byte buffer suffices while the year has four digits. localtime_r fills the
// caller's own struct, where localtime would share one static buffer between threads.
std::string local_now() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The newline is joined on first so that the line goes out in a single fwrite, which keeps lines
// of concurrent requests from mixing. The flush makes it show at once even when stdout is a pipe
// or a file, where stdio would otherwise hold it in a buffer.
void print_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// The cache lies beside the configuration file. Both analyse_one and the generation pass get their
// path here, so a text stored by one can be reused by the other.
fs::path cache_file_of(const Service& service) {
  return service.config().CONF_FILE().parent_path() / analysis::ANALYSIS_CACHE_FILE;
}

// The configuration is loaded at each call and no key is kept here, so a key saved through POST
// /api-key applies to the next request.
std::string stored_api_key(Service& service) {
  return analysis::_get_api_key(service.config()._load_conf(), service.env().key_store());
}

// Flattens the optional fields: an unset text becomes "" and an unset limit becomes 0.
// copy_analysis_fields reverses this, so an analysis field added to one has to be added to the
// other, or it is dropped on the way back to the session.
analysis::PassRecord pass_record(const DocumentRecord& r) {
  analysis::PassRecord p;
  p.id = r.id;
  p.title = r.title;
  p.name = r.name;
  p.path = r.path;
  p.original_name = r.original_name;
  p.original_mtime = r.original_mtime;
  p.bytes = r.bytes;
  p.summary_definition = r.summary_definition.value_or("");
  p.summary_heading = r.summary_heading.value_or("");
  p.summary_length = r.summary_length;
  p.summary_tone = r.summary_tone;
  p.summary_operation = r.summary_operation;
  p.summary_max_tokens = r.summary_max_tokens.value_or(0);
  p.summary_max_chars = r.summary_max_chars.value_or(0);
  p.summary_cached = r.summary_cached.value_or("");
  p.summary_cached_at = r.summary_cached_at.value_or("");
  return p;
}

// Undoes the value_or("") of pass_record, so that an unset text returns to the session as unset
// and not as an empty string.
std::optional<std::string> none_when_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Touches the analysis fields and nothing else, so the stored record's name, path and bytes stay
// as they are. Texts are overwritten even when empty, which clears them. A limit of 0 means unset
// here and leaves the stored one alone: with 800 stored and 0 in the pass record, 800 remains.
void copy_analysis_fields(const analysis::PassRecord& p, DocumentRecord& r) {
  r.summary_definition = none_when_empty(p.summary_definition);
  r.summary_heading = none_when_empty(p.summary_heading);
  r.summary_length = p.summary_length;
  r.summary_tone = p.summary_tone;
  r.summary_operation = p.summary_operation;
  if (p.summary_max_tokens) r.summary_max_tokens = p.summary_max_tokens;
  if (p.summary_max_chars) r.summary_max_chars = p.summary_max_chars;
  r.summary_cached = none_when_empty(p.summary_cached);
  r.summary_cached_at = none_when_empty(p.summary_cached_at);
}

// The link between the analysis pass, which knows nothing of sessions or tokens, and this service.
// The lambdas hold a plain pointer to the service's progress board and their own copy of the
// token, so the hooks may outlive the caller's string but not the service.
analysis::PassHooks pass_hooks(Service& service, const std::string& token) {
  ProgressBoard* board = &service.progress();
  analysis::PassHooks hooks;
  hooks.progress = [board, token](long long step, long long total, const std::string& name) {
    board->_set_progress(token, {.step = step, .total = total, .name = name, .phase = "analysis"});
  };
  hooks.finish = [board, token](long long step, long long total, const std::string& error) {
    board->_set_progress(token,
                         {.step = step, .total = total, .done = true, .phase = "analysis", .error = error});
  };
  hooks.cancelled = [board, token] { return board->cancelled(token); };
  // Runs one model call under the token's cancel flag and returns nothing when it was cancelled.
  // The pass therefore has to read an empty optional as a cancel, not as an analysis without text.
  hooks.run = [board, token](std::function<analysis::AnalysisResult()> call, long long step, long long total,
                             const std::string& name) -> std::optional<analysis::AnalysisResult> {
    auto outcome =
        _run_cancelable(*board, token, std::move(call), CancelableProgress{step, total, name, "analysis"});
    if (outcome.cancelled) return std::nullopt;
    return std::move(outcome.result);
  };
  hooks.line = print_line;
  hooks.now = local_now;
  hooks.cache_file = cache_file_of(service);
  hooks.http = service.env().http_client();
  return hooks;
}

// Starts from json::array() so that no summaries give [] and not null.
json summaries_json(const std::vector<assembly::SummaryRecord>& summaries) {
  json list = json::array();
  for (const auto& s : summaries)
    list.push_back({{"heading", s.heading}, {"text", s.text}, {"length", s.length}});
  return list;
}

// A missing member and one of the wrong type, such as "definitions": [] or null, both give {}.
// Callers can then look up ids in the result without further checks.
json object_or_empty(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_object() ? *it : json::object();
}

// GET /api-key: whether a usable key is stored, its mask and the acceptance.
void api_key_status(Service& service, httplib::Response& res) {
  // Loaded once for both uses below, so the key and the acceptance are judged on the same
  // settings.
  const json settings = service.config()._load_conf();
  const std::string key = analysis::_get_api_key(settings, service.env().key_store());
  send_json(res, {{"has_key", analysis::_api_key_valid(key)},
                  {"masked", analysis::_api_key_mask(key)},
                  {"accepted", analysis::_analysis_accepted(settings)}});
}

// "ok" says that storing succeeded, while "valid" says whether the key passes the validity check,
// so a client has to look at both. "accepted" is what the store returned, not an echo of the
// request; a request without that member counts as not accepting.
void set_api_key(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string key = trim(platform::text_member(body, "key"));
  const bool accept = body.contains("accepted") && platform::truthy(body["accepted"]);
  bool accepted = false;
  try {
    accepted = analysis::_store_api_key(service.config().CONF_FILE(), key, accept, service.env().key_store());
  } catch (const std::exception& e) {
    throw HttpError(500, std::string("The API key could not be stored: ") + e.what());
  }
  send_json(res, {{"ok", true}, {"valid", analysis::_api_key_valid(key)}, {"accepted", accepted}});
}

// One on-demand analysis of a record (already updated from the request's definitions).
json analyse_one(Service& service, DocumentRecord& record, const std::string& key) {
  const std::string title = record.title;
  const std::string instruction = record.summary_definition.value_or("");
  const analysis::CacheDocument doc{record.path, record.original_name, record.name, record.original_mtime};
  // Evaluated once for the lookup and again for the store. Both give the same key because nothing
  // between them changes the instruction, length, tone or operation. Without a key, the analysis
  // still runs but is neither looked up nor stored.
  auto cache_key = [&] {
    return analysis::_analysis_cache_key(doc, instruction, record.summary_length, record.summary_tone,
                                         record.summary_operation);
  };
  const fs::path cache_file = cache_file_of(service);
  // The cache is asked only while the record holds no text, blanks counting as none. A record that
  // already has an analysis goes straight to the model, so asking again for the same document
  // yields a new text instead of the old one.
  if (trim(record.summary_cached.value_or("")).empty()) {
    if (auto k = cache_key()) {
      if (auto entry = analysis::_lookup_analysis_cache(cache_file, *k)) {
        record.summary_cached = entry->text;
        record.summary_cached_at = entry->cached_at.empty() ? local_now() : entry->cached_at;
        print_line("[summary] reused unchanged-document analysis for '" + title + "'");
        return {{"id", record.id}, {"ok", true}, {"summary", entry->text}, {"stats", to_json(entry->stats)}};
      }
    }
  }
  print_line("[summary] generating for '" + title + "' (" +
             std::to_string(analysis::char_count(instruction)) + " char definition)\xE2\x80\xA6");
  // The overrides are set only when the record has them; otherwise the defaults of SummaryOptions
  // stay in force.
  analysis::SummaryOptions options;
  options.length = record.summary_length;
  options.tone = record.summary_tone;
  options.operation = record.summary_operation;
  if (record.summary_max_tokens) options.max_tokens_override = *record.summary_max_tokens;
  if (record.summary_max_chars) options.max_chars_override = *record.summary_max_chars;
  try {
    // Stands in for a document without bytes. Being a named object of the same string type, it
    // lets the conditional below yield a reference, so a large document is not copied for the
    // call.
    static const std::string no_bytes;
    analysis::AnalysisResult result =
        analysis::_generate_summary(*service.env().http_client(), record.bytes ? *record.bytes : no_bytes,
                                    instruction, title, key, options);
    // Taken once, so the session record and the cache entry carry the same time.
    const std::string at = local_now();
    record.summary_cached = result.text;
    record.summary_cached_at = at;
    if (auto k = cache_key())
      analysis::_store_analysis_cache(cache_file, doc, *k, result.text, result.stats(), at, title);
    print_line("[summary] done \xE2\x80\x94 " + std::to_string(result.output_tokens) + " tokens, " +
               std::to_string(analysis::char_count(result.text)) + " chars");
    return {{"id", record.id}, {"ok", true}, {"summary", result.text}, {"stats", to_json(result.stats())}};
  } catch (const std::exception& e) {
    // A failure ends here as a normal return value, which lets the caller's loop go on to the next
    // document. The message also becomes the record's text, so session_analyses lists it like an
    // analysis, and the next on-demand request finds text there and calls the model without asking
    // the cache.
    const std::string summary = std::string("(Summary error: ") + e.what() + ")";
    record.summary_cached = summary;
    record.summary_cached_at = local_now();
    return {{"id", record.id}, {"ok", false}, {"error", e.what()}, {"summary", summary}};
  }
}

// The request's definition entry applied to the record; false when it has no instruction.
bool apply_definition(DocumentRecord& record, const json& entry) {
  // The request's instruction wins, then the stored one. With neither, the function leaves before
  // its first write, so a refused record is unchanged.
  std::string instruction = trim(platform::text_member(entry, "definition"));
  if (instruction.empty()) instruction = trim(record.summary_definition.value_or(""));
  if (instruction.empty()) return false;
  record.summary_definition = instruction;
  // The heading falls back from the request to the stored heading, then the title, then the name.
  // The result is stored, so a later change of title does not alter it.
  std::string heading = platform::text_member(entry, "heading");
  if (heading.empty()) heading = record.summary_heading.value_or("");
  if (heading.empty()) heading = record.title.empty() ? record.name : record.title;
  record.summary_heading = heading;
  // Same order for each choice: request, record, fixed default. With no "tone" in the entry and ""
  // in the record, the tone becomes "executive"; with "formal" in the record it stays "formal".
  auto choose = [&](const char* member, const std::string& current, const char* fallback) {
    std::string value = platform::text_member(entry, member);
    if (value.empty()) value = current;
    return value.empty() ? std::string(fallback) : value;
  };
  record.summary_length = choose("length", record.summary_length, "paragraph");
  record.summary_tone = choose("tone", record.summary_tone, "executive");
  record.summary_operation = choose("operation", record.summary_operation, "analyze");
  // Each member name is paired with the address of the field it sets. Only a non-zero JSON integer
  // is taken: 0, 1.5 and "500" leave the stored limit, so a request cannot clear a limit this way.
  for (auto [member, field] : {std::pair{"max_tokens", &record.summary_max_tokens},
                               std::pair{"max_chars", &record.summary_max_chars}}) {
    auto it = entry.find(member);
    if (it != entry.end() && it->is_number_integer() && it->get<long long>() != 0)
      *field = it->get<long long>();
  }
  return true;
}

// The ids the request names (`file_ids`), or nothing for every document.
std::optional<std::vector<std::string>> chosen_ids(const json& body) {
  // No list and an empty list differ: without an array in `file_ids` each document is chosen,
  // while [] chooses none. Entries that are not strings are dropped, so [1, 2] also chooses none.
  auto ids = body.find("file_ids");
  if (ids == body.end() || !ids->is_array()) return std::nullopt;
  std::vector<std::string> chosen;
  for (const json& id : *ids) {
    if (id.is_string()) chosen.push_back(id.get<std::string>());
  }
  return chosen;
}

// The analyses run one after another on the request's own thread, without the progress record
// or the cancel flag of a generation: a failed document is reported and the next one goes on.
void generate_summaries(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string token = json_text(body, "token");
  // A copy of the session's records. The loop changes this copy, and only the update at its end
  // reaches the stored records.
  std::optional<std::vector<DocumentRecord>> session = service.sessions().snapshot(token);
  if (!session) throw HttpError(400, "Unknown session");
  // Checked before the loop, so a missing key refuses the whole request instead of failing
  // document by document.
  const std::string key = stored_api_key(service);
  if (!analysis::_api_key_valid(key)) throw HttpError(400, "No valid Anthropic API key configured.");
  const std::optional<std::vector<std::string>> chosen = chosen_ids(body);
  const json definitions = object_or_empty(body, "definitions");
  json results = json::array();
  for (DocumentRecord& record : *session) {
    // A document that was not chosen is left out of the results altogether, whereas a chosen one
    // without an instruction is reported as failed.
    if (chosen && std::find(chosen->begin(), chosen->end(), record.id) == chosen->end()) continue;
    if (!apply_definition(record, object_or_empty(definitions, record.id.c_str()))) {
      results.push_back({{"id", record.id}, {"ok", false}, {"error", "No summary definition set."}});
      continue;
    }
    results.push_back(analyse_one(service, record, key));
    // The PassRecord form carries every analysis field across.
    const analysis::PassRecord updated = pass_record(record);
    // Written back after each document, so finished analyses are already in the session if a later
    // one takes long. Copying the analysis fields alone keeps other changes made to the stored
    // record during the model call.
    service.sessions().update(token, record.id,
                              [&updated](DocumentRecord& stored) { copy_analysis_fields(updated, stored); });
  }
  // The outer "ok" stays true even if documents failed; their own "ok" members tell.
  send_json(res, {{"ok", true}, {"results", results}});
}

// Prints the text sent by the page, not the one in the session, so no token is needed. Without a
// document name the heading also serves as the page's title.
void open_analysis_pdf(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  std::string heading = trim(json_text(body, "heading", "Analysis"));
  const std::string doc_name = trim(json_text(body, "doc_name"));
  const std::string text = trim(json_text(body, "text"));
  std::string length = trim(json_text(body, "length", "paragraph"));
  if (text.empty()) throw HttpError(400, "No analysis result to open. Generate the analysis first.");
  std::string pdf;
  try {
    pdf = assembly::_make_summary_page(doc_name.empty() ? heading : doc_name,
                                       std::vector<assembly::SummaryRecord>{{heading, text, length}});
  } catch (const std::exception& e) {
    throw HttpError(500, e.what());
  }
  try {
    open_temporary_pdf(service.env().desktop(), pdf, ANALYSIS_PDF_PREFIX);
  } catch (const std::exception& e) {
    throw HttpError(500, e.what());
  }
  send_json(res, {{"ok", true}});
}

// The tools' common work: the key check, the call, and the reply's text (nothing when the
// reply has no text block). Status errors and transport failures answer 500.
std::optional<std::string> ask_tool(Service& service, const analysis::ToolCall& call, const char* no_key) {
  const std::string key = stored_api_key(service);
  if (!analysis::_api_key_valid(key)) throw HttpError(400, no_key);
  analysis::MessagesCall messages;
  messages.api_key = key;
  messages.max_tokens = call.max_tokens;
  messages.prompt = call.prompt;
  messages.timeout = call.timeout;
  // Handlers are tried in order, so the two specific ones must stay above std::exception. A reply
  // without text is no error here: it returns nothing, and the caller's answer function decides
  // what the page gets.
  try {
    return analysis::_send_messages_request(*service.env().http_client(), messages).text;
  } catch (const analysis::AnalysisStatusError& e) {
    throw HttpError(500, "API error " + std::to_string(e.status()) + ": " + e.detail());
  } catch (const analysis::AnalysisReplyError&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    throw HttpError(500, e.what());
  }
}

// Turns the parser's std::invalid_argument into a 400, since the request is at fault; other
// exceptions pass through unchanged.
analysis::ToolRequest tool_request(const httplib::Request& req) {
  try {
    return analysis::_tool_request(read_json_body(req));
  } catch (const std::invalid_argument& e) {
    throw HttpError(400, e.what());
  }
}

// Copies the members over {"ok": true}, so {"tokens": 5} becomes {"ok": true, "tokens": 5}, and an
// "ok" in the answer itself would win. The answer has to be an object, as key() throws on array
// elements.
json with_ok(json answer) {
  json out = {{"ok", true}};
  for (auto it = answer.begin(); it != answer.end(); ++it) out[it.key()] = it.value();
  return out;
}

constexpr const char* NO_VALID_KEY = "No valid Analysis Service Key configured.";

// Each tool parses the request, builds its call, asks the model and shapes the reply. The estimate
// and the review need an instruction and refuse before any model call; the advice and the draft go
// ahead without one.
void register_tool_routes(Service& service) {
  service.post("/estimate-summary-tokens", [&service](const httplib::Request& req, httplib::Response& res) {
    const analysis::ToolRequest r = tool_request(req);
    if (r.instruction.empty()) throw HttpError(400, "No instruction provided");
    auto reply = ask_tool(service, analysis::_estimate_call(r), "No Analysis Service Key configured");
    send_json(res, with_ok(analysis::_estimate_answer(r, reply)));
  });
  service.post("/truncation-advice", [&service](const httplib::Request& req, httplib::Response& res) {
    const analysis::ToolRequest r = tool_request(req);
    auto reply = ask_tool(service, analysis::_truncation_advice_call(r), NO_VALID_KEY);
    send_json(res, with_ok(analysis::_truncation_advice_answer(reply)));
  });
  service.post("/review-summary-def", [&service](const httplib::Request& req, httplib::Response& res) {
    const analysis::ToolRequest r = tool_request(req);
    if (r.instruction.empty()) throw HttpError(400, "No instruction to review.");
    auto reply = ask_tool(service, analysis::_review_call(r), NO_VALID_KEY);
    send_json(res, with_ok(analysis::_review_answer(reply)));
  });
  service.post("/draft-summary-def", [&service](const httplib::Request& req, httplib::Response& res) {
    const analysis::ToolRequest r = tool_request(req);
    auto reply = ask_tool(service, analysis::_draft_call(r), NO_VALID_KEY);
    send_json(res, with_ok(analysis::_draft_answer(reply.value_or(""))));
  });
  service.get("/summary-help", [&service](const httplib::Request&, httplib::Response& res) {
    res.set_content(service.render_template("summary_help.html", {}), HTML);
  });
}

}  // namespace

// Builds one working record per document, lets the pass fill them, then writes them back to the
// session. `ordered` holds the merged documents, `session` everything the token knows; the latter
// also resolves ids wanted for their summary alone. Throws HttpError when the pass ends with a
// status other than 200.
AnalysisStep _run_analysis_step(Service& service, const std::string& token, const json& body,
                                const std::vector<const DocumentRecord*>& ordered,
                                const std::vector<DocumentRecord>& session, bool no_summary) {
  const json file_summaries = object_or_empty(body, "file_summaries");
  const json item_order =
      body.contains("item_order") && body["item_order"].is_array() ? body["item_order"] : json::array();
  std::unordered_map<std::string, const DocumentRecord*> by_id;
  for (const DocumentRecord& r : session) by_id.emplace(r.id, &r);

  // Stable addresses: the pass holds pointers into this map.
  std::map<std::string, analysis::PassRecord> records;
  std::vector<analysis::PassRecord*> included;
  for (const DocumentRecord* r : ordered) {
    // try_emplace keeps an existing entry, so a document that occurs twice in `ordered` shares one
    // working record and its pointer is listed twice.
    analysis::PassRecord& p = records.try_emplace(r->id, pass_record(*r)).first->second;
    if (file_summaries.contains(r->id)) analysis::_apply_summary_entry(p, file_summaries[r->id], false);
    included.push_back(&p);
  }
  std::map<std::string, analysis::PassRecord*> summary_only;
  auto only_ids = body.find("summary_only_ids");
  if (only_ids != body.end() && only_ids->is_array()) {
    for (const json& id : *only_ids) {
      // Ids that are not strings or not in the session are skipped without an error. The check
      // also keeps by_id[sid] below from inserting a null pointer.
      if (!id.is_string() || !by_id.count(id.get<std::string>())) continue;
      const std::string sid = id.get<std::string>();
      // A document that is also merged already has its record; it is reused, so both lists point
      // to the same one and the write-back sees a single result.
      auto [it, made] = records.try_emplace(sid, pass_record(*by_id[sid]));
      if (file_summaries.contains(sid)) analysis::_apply_summary_entry(it->second, file_summaries[sid], true);
      summary_only.emplace(sid, &it->second);
    }
  }
  const std::vector<analysis::PassRecord*> candidates =
      analysis::_analysis_candidates(item_order, included, summary_only);
  const analysis::PassOutcome outcome = analysis::_run_analysis_pass(
      candidates, no_summary, stored_api_key(service), pass_hooks(service, token));
  // Must stay ahead of the status check: when the pass was cancelled or failed midway, the
  // analyses it had finished still reach the session, where session_analyses finds them.
  for (const auto& record : records) {
    const auto& fields = record.second;  // named: clang 14 cannot capture a structured binding
    service.sessions().update(token, record.first,
                              [&fields](DocumentRecord& stored) { copy_analysis_fields(fields, stored); });
  }
  // The "error" member becomes the exception's message and the rest travels as details: {"error":
  // "Stopped", "step": 2} gives the message "Stopped" and the details {"step": 2}.
  if (outcome.status != 200) {
    json details = outcome.error;
    const std::string message = platform::text_member(details, "error");
    details.erase("error");
    throw HttpError(outcome.status, message, details);
  }
  return {summaries_json(outcome.summaries), outcome.has_summary_defs};
}

// The analyses the session's documents hold now: those a generation made before it was
// cancelled or failed are kept on the host, and the page shows them in their rows.
json session_analyses(Service& service, const json& body) {
  const std::optional<std::vector<DocumentRecord>> session =
      service.sessions().snapshot(trim(json_text(body, "token")));
  if (!session) throw HttpError(400, "Unknown session");
  json analyses = json::array();
  for (const DocumentRecord& record : *session) {
    // Documents without a text are left out, so the page receives only rows it has something to
    // show for.
    if (!record.summary_cached || record.summary_cached->empty()) continue;
    analyses.push_back(
        {{"id", record.id},
         {"cached", *record.summary_cached},
         {"cached_at", record.summary_cached_at ? json(*record.summary_cached_at) : json(nullptr)}});
  }
  return analyses;
}

// The handlers capture the service by reference and run long after this function returns, so the
// service must outlive its routes.
void register_analysis_routes(Service& service) {
  service.post("/session-analyses", [&service](const httplib::Request& req, httplib::Response& res) {
    send_json(res, {{"ok", true}, {"analyses", session_analyses(service, read_json_body(req))}});
  });
  service.get("/api-key",
              [&service](const httplib::Request&, httplib::Response& res) { api_key_status(service, res); });
  service.post("/api-key", [&service](const httplib::Request& req, httplib::Response& res) {
    set_api_key(service, req, res);
  });
  service.post("/generate-summaries", [&service](const httplib::Request& req, httplib::Response& res) {
    generate_summaries(service, req, res);
  });
  service.post("/open-analysis-pdf", [&service](const httplib::Request& req, httplib::Response& res) {
    open_analysis_pdf(service, req, res);
  });
  register_tool_routes(service);
}

}  // namespace quillmark::service
