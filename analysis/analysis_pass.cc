/*
 * Picks the documents to analyse and collects one analysis for each, in order, stopping at the
 * first cancellation, cut-short answer or failure. Request entries are applied to the records
 * first, then the candidates are chosen, then run_analysis_pass resolves defaults and tries the
 * held text, the cache file and finally the API through the runner hook. Finished texts are
 * written into the records and the cache as the loop goes, while the outcome's list is emptied on
 * failure. A later attempt can therefore reuse the documents that succeeded before the stop.
 */
#include "analysis/analysis_pass.h"

#include <algorithm>

#include "analysis/analysis_cache.h"
#include "analysis/api_key.h"
#include "analysis/text_chars.h"

namespace quillmark::analysis {

PassFloors final_floors(const std::string& length) {
  if (length == "full") return {8000, 36000};
  if (length == "page") return {4000, 24000};
  return {2000, 18000};
}

std::string with_thousands(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in 36000 that is at
    // i = 2, giving "36,000". The test on i keeps 360 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return value < 0 ? "-" + out : out;
}

void apply_summary_entry(PassRecord& record, const json& entry, bool summary_only) {
  if (!entry.is_object() || entry.empty()) {
    // An empty instruction is what takes the document out of the pass, because run_analysis_pass
    // drops candidates without one.
    record.summary_definition.clear();
    record.summary_cached.clear();
    return;
  }
  auto text = [&](const char* name) {
    auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto with_default = [&](const char* name, const char* fallback) {
    std::string value = text(name);
    return value.empty() ? std::string(fallback) : value;
  };
  record.summary_definition = trim(text("definition"));
  record.summary_heading = trim(text("heading"));
  record.summary_length = with_default("length", DEFAULT_LENGTH);
  if (!summary_only) {
    record.summary_tone = with_default("tone", DEFAULT_TONE);
    record.summary_operation = with_default("operation", DEFAULT_OPERATION);
  }
  // Assigned even when the entry has no held text, so an older text in the record is dropped and
  // the pass goes on to the cache or the API.
  record.summary_cached = text("cached");
}

std::vector<PassRecord*> analysis_candidates(const json& item_order, const std::vector<PassRecord*>& included,
                                             const std::map<std::string, PassRecord*>& summary_only) {
  // The fallback is for an absent or empty order. An order whose ids match nothing gives an empty
  // list instead.
  if (!item_order.is_array() || item_order.empty()) return included;
  std::vector<PassRecord*> candidates;
  for (const json& item : item_order) {
    if (!item.is_object()) continue;
    // The `contains` test must come first: `item` is const, and indexing a const object by a
    // missing key is undefined in the JSON library.
    if (item.contains("type") && item["type"] == "agenda") continue;
    if (!item.contains("id")) continue;
    // Record ids are text, so an id sent as the number 12 is matched as "12".
    std::string id = item["id"].is_string() ? item["id"].get<std::string>() : item["id"].dump();
    auto in_report =
        std::find_if(included.begin(), included.end(), [&](PassRecord* r) { return r->id == id; });
    if (in_report != included.end()) {
      // An id listed twice adds the same record twice. The second turn normally finds the text
      // that the first one left in the record and makes no new call.
      candidates.push_back(*in_report);
    } else if (auto only = summary_only.find(id); only != summary_only.end()) {
      candidates.push_back(only->second);
    }
  }
  return candidates;
}

namespace {

std::string or_default(const std::string& value, const char* fallback) {
  return value.empty() ? fallback : value;
}

json failure_body(const std::string& error, const std::string& title, const std::string& id) {
  return json{{"error", error}, {"failed_doc", title}, {"failed_id", id}};
}

// What one candidate resolves to before anything is looked up.
struct Candidate {
  // Points at the caller's record, which the pass updates through it; the texts below are resolved
  // copies, so the record's own settings stay as they were.
  PassRecord* record;
  std::string instruction, title, heading, length, tone, operation;
};

Candidate resolve(PassRecord* record) {
  Candidate c{record, trim(record->summary_definition), "", "", "", "", ""};
  c.title = trim(record->title.empty() ? record->name : record->title);
  // The heading falls back to the resolved title, which may itself have come from the name.
  c.heading = trim(record->summary_heading.empty() ? c.title : record->summary_heading);
  c.length = or_default(record->summary_length, DEFAULT_LENGTH);
  c.tone = or_default(record->summary_tone, DEFAULT_TONE);
  c.operation = or_default(record->summary_operation, DEFAULT_OPERATION);
  return c;
}

CacheDocument cache_document(const PassRecord& r) {
  return {r.path, r.original_name, r.name, r.original_mtime};
}

// The call the runner owns: everything by value, nothing of the request.
std::function<AnalysisResult()> analysis_call(const Candidate& c, const std::string& api_key,
                                              long long max_tokens, long long max_chars,
                                              const PassHooks& hooks) {
  SummaryOptions options;
  options.length = c.length;
  options.tone = c.tone;
  options.operation = c.operation;
  options.max_tokens_override = max_tokens;
  options.max_chars_override = max_chars;
  options.cancelled = hooks.cancelled;
  // Copying the two shared pointers keeps the client and the document's bytes alive if the call
  // outlasts the request, without copying the bytes. A reference to `c` or `hooks` would dangle in
  // that case.
  return [http = hooks.http, bytes = c.record->bytes, instruction = c.instruction, title = c.title, api_key,
          options] {
    // A static empty string lets both arms of the conditional be lvalues, so a present document is
    // passed by reference and not copied.
    static const std::string no_bytes;
    return _generate_summary(*http, bytes ? *bytes : no_bytes, instruction, title, api_key, options);
  };
}

// The analysis the document already has: the text the request holds, else the cache's for
// an unchanged document (taken into the record); nothing when it must be asked for.
std::optional<std::string> analysis_on_hand(const Candidate& c, const std::optional<std::string>& key,
                                            const PassHooks& hooks) {
  PassRecord& record = *c.record;
  // Text made of blanks does not count as held, and the search goes on to the cache.
  std::string held = trim(record.summary_cached);
  if (!held.empty()) return held;
  if (!key) return std::nullopt;
  auto entry = lookup_analysis_cache(hooks.cache_file, *key);
  if (!entry) return std::nullopt;
  // The record is changed on a cache hit alone; a held text leaves it as it is. An entry without a
  // time is stamped with the present one.
  record.summary_cached = entry->text;
  record.summary_cached_at = entry->cached_at.empty() ? hooks.now() : entry->cached_at;
  hooks.line("[summary] reused unchanged-document analysis for '" + c.title + "'");
  return entry->text;
}

// Why an answer was cut short: the output limit, the document read limit or both.
std::string truncation_reason(const AnalysisResult& result) {
  // At least one of the two flags must be set, because the return reads the first reason without a
  // check. With both set: "output hit the 2000-token limit and document read limit of 18,000 chars
  // reached".
  std::vector<std::string> reasons;
  if (result.stats.truncated_tokens) {
    reasons.push_back("output hit the " + std::to_string(result.stats.max_tokens) + "-token limit");
  }
  if (result.stats.truncated_chars) {
    reasons.push_back("document read limit of " + with_thousands(result.stats.max_chars) + " chars reached");
  }
  return reasons.size() == 2 ? reasons[0] + " and " + reasons[1] : reasons[0];
}

// The pass's outcome once one document failed: the request ends with `status` and `error`,
// and no analysis of the pass goes into a report.
PassOutcome& failed(PassOutcome& outcome, int status, json error) {
  outcome.status = status;
  outcome.error = std::move(error);
  // Just the outcome's list is emptied. Texts already written to the records and the cache stay
  // there for the next attempt.
  outcome.summaries.clear();
  return outcome;
}

}  // namespace

PassOutcome run_analysis_pass(const std::vector<PassRecord*>& candidates, bool no_summary,
                              const std::string& api_key, const PassHooks& hooks) {
  PassOutcome outcome;
  std::vector<Candidate> work;
  for (PassRecord* record : candidates) {
    // Resolving every candidate before the loop fixes the total that the progress hook is given
    // from the first step on.
    Candidate c = resolve(record);
    if (!c.instruction.empty()) work.push_back(std::move(c));
  }
  // Set ahead of the early return, so the caller learns that instructions exist even when nothing
  // is analysed; the status is then still 200.
  outcome.has_summary_defs = !work.empty();
  if (no_summary || !_api_key_valid(api_key)) return outcome;

  const long long total = static_cast<long long>(work.size());
  long long done = 0;
  auto cancelled_outcome = [&] {
    // `done` counts finished documents, so the one in hand when the user cancelled is not
    // included.
    hooks.finish(done, total, "Cancelled");
    return failed(outcome, 499, json{{"error", "Generation cancelled."}, {"cancelled", true}});
  };
  for (const Candidate& c : work) {
    PassRecord& record = *c.record;
    std::string progress_name = first_chars(c.title, 50);
    hooks.progress(done + 1, total, progress_name);
    // Asked before the cache is consulted, so a cancel also stops a run in which no document needs
    // the API.
    if (hooks.cancelled()) return cancelled_outcome();

    std::optional<std::string> key =
        _analysis_cache_key(cache_document(record), c.instruction, c.length, c.tone, c.operation);
    if (std::optional<std::string> text = analysis_on_hand(c, key, hooks)) {
      outcome.summaries.push_back({c.heading, std::move(*text), c.length});
      ++done;
      continue;
    }

    // A cancel can surface here in two ways: the runner returns nothing, or the call throws
    // HttpCancelled. Both end in the 499 outcome, and the separate handler keeps the second from
    // being reported as a 400 failure.
    try {
      PassFloors floors = final_floors(c.length);
      // The floor wins over a smaller request: for "page", 3000 tokens become 4000, while 6000
      // stay 6000. A record that sets no limit holds 0 and gets the floor.
      long long max_tokens = std::max(record.summary_max_tokens, floors.tokens);
      long long max_chars = std::max(record.summary_max_chars, floors.chars);
      hooks.line("[summary] generating for '" + c.title + "' (max_tokens=" + std::to_string(max_tokens) +
                 ", max_chars=" + with_thousands(max_chars) + ")\xE2\x80\xA6");
      std::optional<AnalysisResult> result =
          hooks.run(analysis_call(c, api_key, max_tokens, max_chars, hooks), done + 1, total, progress_name);
      if (!result) return cancelled_outcome();

      if (result->stats.truncated_tokens || result->stats.truncated_chars) {
        // A cut-short text is kept neither in the record nor in the cache. If it were, the next
        // attempt would find it on hand and never use the raised limits.
        record.summary_cached.clear();
        record.summary_cached_at.clear();
        const std::string reason = truncation_reason(*result);
        hooks.line("[error] analysis truncated for '" + c.title + "': " + reason);
        hooks.finish(done, total, "Analysis truncated: " + first_chars(c.title, 60));
        return failed(outcome, 400,
                      failure_body("Analysis for \"" + c.title + "\" was cut short (" + reason +
                                       "). Open the Analysis Instruction for this document, increase the "
                                       "limits or narrow the instruction, then try again.",
                                   c.title, record.id));
      }

      // Read once, so the record and the cache entry carry the same time.
      std::string at = hooks.now();
      record.summary_cached = result->text;
      record.summary_cached_at = at;
      outcome.summaries.push_back({c.heading, result->text, c.length});
      ++done;
      // Without an identity or modification time there is no key, and the text lives on in the
      // record alone.
      if (key)
        _store_analysis_cache(hooks.cache_file, cache_document(record), *key, result->text, result->stats, at,
                              c.title);
      hooks.line("[summary] done (" + std::to_string(result->stats.output_tokens) + " tokens, " +
                 std::to_string(char_count(result->text)) + " chars)");
    } catch (const platform::HttpCancelled&) {
      // The call saw the cancel flag before the runner did.
      return cancelled_outcome();
    } catch (const std::exception& e) {
      std::string message = e.what();
      hooks.line("[error] analysis failed for '" + c.title + "': " + message);
      hooks.finish(done, total, "Analysis failed: " + first_chars(message, 80));
      return failed(outcome, 400,
                    failure_body("Analysis failed for \"" + c.title + "\": " + first_chars(message, 200) +
                                     ". Correct the Analysis Instruction for this document and try again.",
                                 c.title, record.id));
    }
  }
  return outcome;
}

}  // namespace quillmark::analysis
