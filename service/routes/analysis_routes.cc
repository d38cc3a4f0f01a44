// The analysis routes: the API key, on-demand analyses, one analysis as a PDF, the
// instruction editor's tools and its help page.
#include <fstream>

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
#include "service/jobs/analysis_step.h"
#include "service/jobs/open_foreground.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/leftovers.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

constexpr const char* HTML = "text/html; charset=utf-8";

// GET /api-key: whether a usable key is stored, its mask and the acceptance.
void api_key_status(Service& service, httplib::Response& res) {
  const json settings = service.config()._load_conf();
  const std::string key = analysis::_get_api_key(settings, service.env().key_store());
  send_json(res, {{"has_key", analysis::_api_key_valid(key)},
                  {"masked", analysis::api_key_mask(key)},
                  {"accepted", analysis::analysis_accepted(settings)}});
}

void set_api_key(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string key = trim(platform::text_member(body, "key"));
  // contains must come first, since operator[] on a const json needs an existing key. A body
  // without the member counts as not accepted.
  const bool accept = body.contains("accepted") && platform::truthy(body["accepted"]);
  bool accepted = false;
  try {
    accepted = analysis::store_api_key(service.config().CONF_FILE(), key, accept, service.env().key_store());
  } catch (const std::exception& e) {
    throw HttpError(500, std::string("The API key could not be stored: ") + e.what());
  }
  // `ok` tells that the storing did not throw. `valid` is worked out separately from the trimmed
  // key, and `accepted` is what store_api_key returned, which need not be what the request asked
  // for.
  send_json(res, {{"ok", true}, {"valid", analysis::_api_key_valid(key)}, {"accepted", accepted}});
}

// One on-demand analysis of a record (already updated from the request's definitions).
json analyse_one(Service& service, DocumentRecord& record, const std::string& key) {
  // There are three ways out: a stored analysis reused, a new one made, or an error turned into a
  // result with ok false. All three leave a text and a time in the record, so the caller can write
  // the record back without asking which one happened.
  const std::string title = record.title;
  const std::string instruction = record.summary_definition.value_or("");
  const analysis::CacheDocument doc{record.path, record.original_name, record.name, record.original_mtime};
  // A lambda, because the key is worked out once for the lookup and again for the store. When it
  // gives no key, that use of the cache is skipped and the analysis goes on without it.
  auto cache_key = [&] {
    return analysis::_analysis_cache_key(doc, instruction, record.summary_length, record.summary_tone,
                                         record.summary_operation);
  };
  const fs::path cache_file = cache_file_of(service);
  // The cache file is consulted only while the record has no text. A record that already shows an
  // analysis skips the lookup and is analysed anew, so asking again gives a new text and not the
  // stored one.
  if (trim(record.summary_cached.value_or("")).empty()) {
    if (auto k = cache_key()) {
      if (auto entry = analysis::lookup_analysis_cache(cache_file, *k)) {
        record.summary_cached = entry->text;
        // An entry without a time takes the present one, so a reused text still has a time to
        // show.
        record.summary_cached_at = entry->cached_at.empty() ? local_now() : entry->cached_at;
        print_line("[summary] reused unchanged-document analysis for '" + title + "'");
        return {{"id", record.id}, {"ok", true}, {"summary", entry->text}, {"stats", to_json(entry->stats)}};
      }
    }
  }
  print_line("[summary] generating for '" + title + "' (" +
             std::to_string(analysis::char_count(instruction)) + " char definition)\xE2\x80\xA6");
  analysis::SummaryOptions options;
  options.length = record.summary_length;
  options.tone = record.summary_tone;
  options.operation = record.summary_operation;
  // A limit of none leaves the value SummaryOptions starts with.
  if (record.summary_max_tokens) options.max_tokens_override = *record.summary_max_tokens;
  if (record.summary_max_chars) options.max_chars_override = *record.summary_max_chars;
  try {
    // A record without bytes is sent as an empty string. The named constant makes both arms of the
    // conditional lvalues, so the document's bytes are not copied just to be passed on.
    static const std::string no_bytes;
    analysis::AnalysisResult result =
        analysis::_generate_summary(*service.env().http_client(), record.bytes ? *record.bytes : no_bytes,
                                    instruction, title, key, options);
    // Taken once, so the record and the cache entry carry the same time.
    const std::string at = local_now();
    record.summary_cached = result.text;
    record.summary_cached_at = at;
    if (auto k = cache_key())
      analysis::_store_analysis_cache(cache_file, doc, *k, result.text, result.stats, at, title);
    print_line("[summary] done \xE2\x80\x94 " + std::to_string(result.stats.output_tokens) + " tokens, " +
               std::to_string(analysis::char_count(result.text)) + " chars");
    return {{"id", record.id}, {"ok", true}, {"summary", result.text}, {"stats", to_json(result.stats)}};
  } catch (const std::exception& e) {
    // The error takes the place of the text, as in "(Summary error: timed out)", so the document
    // shows why it has no analysis. It is not put in the cache file. Since the record is then no
    // longer blank, the next request skips the lookup and asks the service again.
    const std::string summary = std::string("(Summary error: ") + e.what() + ")";
    record.summary_cached = summary;
    record.summary_cached_at = local_now();
    return {{"id", record.id}, {"ok", false}, {"error", e.what()}, {"summary", summary}};
  }
}

// The request's definition entry applied to the record; false when it has no instruction.
bool apply_definition(DocumentRecord& record, const json& entry) {
  // The request's instruction goes first, then the one the record already has. Nothing is written
  // until one is found, so a false result leaves the record as it was.
  std::string instruction = trim(platform::text_member(entry, "definition"));
  if (instruction.empty()) instruction = trim(record.summary_definition.value_or(""));
  if (instruction.empty()) return false;
  record.summary_definition = instruction;
  // The heading falls back step by step: the request's, the record's, the document's title, its
  // name. With no heading sent or stored and the title "Budget", the analysis is headed "Budget".
  std::string heading = platform::text_member(entry, "heading");
  if (heading.empty()) heading = record.summary_heading.value_or("");
  if (heading.empty()) heading = record.title.empty() ? record.name : record.title;
  record.summary_heading = heading;
  // The same order for the three choices: the request's value, the record's, then the default.
  // With "" sent and "" stored, the default is taken, so the fields are not left empty.
  auto choose = [&](const char* member, const std::string& current, const char* fallback) {
    std::string value = platform::text_member(entry, member);
    if (value.empty()) value = current;
    return value.empty() ? std::string(fallback) : value;
  };
  record.summary_length = choose("length", record.summary_length, analysis::DEFAULT_LENGTH);
  record.summary_tone = choose("tone", record.summary_tone, analysis::DEFAULT_TONE);
  record.summary_operation = choose("operation", record.summary_operation, analysis::DEFAULT_OPERATION);
  for (auto [member, field] : {std::pair{"max_tokens", &record.summary_max_tokens},
                               std::pair{"max_chars", &record.summary_max_chars}}) {
    auto it = entry.find(member);
    // A limit that is absent, 0 or a fraction leaves the record's own in place: with 2000 stored,
    // sending 10.5 keeps 2000 and sending 500 gives 500.
    if (it != entry.end() && it->is_number_integer() && it->get<long long>() != 0)
      *field = it->get<long long>();
  }
  return true;
}

// The analyses run one after another on the request's own thread, without the progress record
// or the cancel flag of a generation: a failed document is reported and the next one goes on.
void generate_summaries(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string token = json_text(body, "token");
  // The loop works on a copy of the session's records, so nothing it changes reaches the session
  // until update() is called.
  std::optional<std::vector<DocumentRecord>> session = service.sessions().snapshot(token);
  if (!session) throw HttpError(400, "Unknown session");
  const std::string key = stored_api_key(service);
  // Checked once before the loop, so an unusable key refuses the whole request and does not show
  // up as one failure per document.
  if (!analysis::_api_key_valid(key)) throw HttpError(400, "No valid Anthropic API key configured.");
  const AnalysisChoices choices = read_analysis_choices(body, "definitions");
  const std::optional<std::vector<std::string>>& chosen = choices.file_ids;
  json results = json::array();
  for (DocumentRecord& record : *session) {
    // Without a list of ids every document is taken; an empty list takes none. A document passed
    // over here gets no entry in the results.
    if (chosen && std::find(chosen->begin(), chosen->end(), record.id) == chosen->end()) continue;
    auto definition = choices.entries.find(record.id);
    if (!apply_definition(record,
                          definition == choices.entries.end() ? json::object() : definition->second)) {
      results.push_back({{"id", record.id}, {"ok", false}, {"error", "No summary definition set."}});
      continue;
    }
    results.push_back(analyse_one(service, record, key));
    // The PassRecord form carries every analysis field across.
    const analysis::PassRecord updated = pass_record(record);
    // Written back after each document, so finished analyses are in the session even if the
    // request ends early. Only the analysis fields are copied, since the stored record's other
    // fields may have changed since the snapshot was taken. A failed analysis is written back too,
    // with its error text.
    service.sessions().update(token, record.id,
                              [&updated](DocumentRecord& stored) { copy_analysis_fields(updated, stored); });
  }
  // The outer ok tells that the run was completed; whether a document succeeded stands in its own
  // entry.
  send_json(res, {{"ok", true}, {"results", results}});
}

void open_analysis_pdf(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  std::string heading = trim(json_text(body, "heading", "Analysis"));
  const std::string doc_name = trim(json_text(body, "doc_name"));
  const std::string text = trim(json_text(body, "text"));
  std::string length = trim(json_text(body, "length", analysis::DEFAULT_LENGTH));
  // The text comes from the request and not from a session, so no token is read. The check stands
  // before any PDF work, so an empty text answers 400 and not a failed build.
  if (text.empty()) throw HttpError(400, "No analysis result to open. Generate the analysis first.");
  std::string pdf;
  try {
    // Without a document name the heading serves as the page's title as well.
    pdf = assembly::_make_summary_page(doc_name.empty() ? heading : doc_name,
                                       std::vector<assembly::SummaryRecord>{{heading, text, length}});
  } catch (const std::exception& e) {
    throw HttpError(500, e.what());
  }
  try {
    // The page is not sent back to the browser: the PDF is opened through the host's desktop, and
    // the reply only says that this did not throw.
    open_temporary_pdf(service.env().desktop(), pdf, ANALYSIS_PDF_PREFIX);
  } catch (const std::exception& e) {
    throw HttpError(500, e.what());
  }
  send_json(res, {{"ok", true}});
}

// The tools' common work: the key check, the call, and the reply's text (nothing when the
// reply has no text block). Status errors and transport failures answer 500.
std::optional<std::string> ask_tool(Service& service, const analysis::ToolCall& call, const char* no_key) {
  // The key is checked before the call is put together, so nothing is sent without a usable one.
  // The message is the caller's, since the tools word it differently.
  const std::string key = stored_api_key(service);
  if (!analysis::_api_key_valid(key)) throw HttpError(400, no_key);
  analysis::MessagesCall messages;
  messages.api_key = key;
  messages.max_tokens = call.max_tokens;
  messages.prompt = call.prompt;
  messages.timeout = call.timeout;
  try {
    return analysis::send_messages_request(*service.env().http_client(), messages).text;
  } catch (const analysis::AnalysisStatusError& e) {
    throw HttpError(500, "API error " + std::to_string(e.status()) + ": " + e.detail());
  } catch (const analysis::AnalysisReplyError&) {
    // A reply without text is no failure here: the caller gets nothing and its answer function
    // decides what to tell the page. Handlers are tried in order, so this one and the status
    // handler must stay ahead of the general one.
    return std::nullopt;
  } catch (const std::exception& e) {
    throw HttpError(500, e.what());
  }
}

analysis::ToolRequest tool_request(const httplib::Request& req) {
  try {
    // The namespace must be written out, since the plain name would find this function itself. An
    // invalid_argument is the request's fault and answers 400; other exceptions pass through.
    return analysis::tool_request(read_json_body(req));
  } catch (const std::invalid_argument& e) {
    throw HttpError(400, e.what());
  }
}

json with_ok(json answer) {
  json out = {{"ok", true}};
  // The answer's members are set after `ok`, so an answer with an `ok` of its own would replace
  // the true set above.
  for (auto it = answer.begin(); it != answer.end(); ++it) out[it.key()] = it.value();
  return out;
}

constexpr const char* NO_VALID_KEY = "No valid Analysis Service Key configured.";

// The four tools take the same path: read the request, ask through ask_tool, shape the reply, add
// ok. Estimating and reviewing need an instruction and refuse an empty one before anything is
// sent; advice and drafting have no such check. The handlers hold `service` by reference, so it
// must outlive them.
void register_tool_routes(Service& service) {
  service.post("/estimate-summary-tokens", [&service](const httplib::Request& req, httplib::Response& res) {
    const analysis::ToolRequest r = tool_request(req);
    if (r.instruction.empty()) throw HttpError(400, "No instruction provided");
    auto reply = ask_tool(service, analysis::estimate_call(r), "No Analysis Service Key configured");
    // The request is passed along with the reply, which may be nothing, so the estimate can draw
    // on both.
    send_json(res, with_ok(analysis::estimate_answer(r, reply)));
  });
  service.post("/truncation-advice", [&service](const httplib::Request& req, httplib::Response& res) {
    const analysis::ToolRequest r = tool_request(req);
    auto reply = ask_tool(service, analysis::truncation_advice_call(r), NO_VALID_KEY);
    send_json(res, with_ok(analysis::truncation_advice_answer(reply)));
  });
  service.post("/review-summary-def", [&service](const httplib::Request& req, httplib::Response& res) {
    const analysis::ToolRequest r = tool_request(req);
    if (r.instruction.empty()) throw HttpError(400, "No instruction to review.");
    auto reply = ask_tool(service, analysis::review_call(r), NO_VALID_KEY);
    send_json(res, with_ok(analysis::review_answer(reply)));
  });
  service.post("/draft-summary-def", [&service](const httplib::Request& req, httplib::Response& res) {
    const analysis::ToolRequest r = tool_request(req);
    auto reply = ask_tool(service, analysis::draft_call(r), NO_VALID_KEY);
    // draft_answer takes a plain text, so a reply without one is handed on as "".
    send_json(res, with_ok(analysis::draft_answer(reply.value_or(""))));
  });
  service.get("/summary-help", [&service](const httplib::Request&, httplib::Response& res) {
    res.set_content(service.render_template("summary_help.html", {}), HTML);
  });
}

}  // namespace

// The analyses the session's documents hold now: those a generation made before it was
// cancelled or failed are kept on the host, and the page shows them in their rows.
json session_analyses(Service& service, const json& body) {
  const std::optional<std::vector<DocumentRecord>> session =
      service.sessions().snapshot(trim(json_text(body, "token")));
  if (!session) throw HttpError(400, "Unknown session");
  json analyses = json::array();
  for (const DocumentRecord& record : *session) {
    // Documents without a text are left out, so the list can be shorter than the session and an
    // entry is known by its id, not its place. An error text left by analyse_one counts as a text
    // and is listed.
    if (!record.summary_cached || record.summary_cached->empty()) continue;
    analyses.push_back(
        {{"id", record.id},
         {"cached", *record.summary_cached},
         {"cached_at", record.summary_cached_at ? json(*record.summary_cached_at) : json(nullptr)}});
  }
  return analyses;
}

// The handlers let HttpError pass up to whatever calls them and write a reply only on success. The
// paths are all different, so the order of registration has no effect.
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
