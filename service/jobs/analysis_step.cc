/*
 * Runs the analysis pass for a generation and keeps its outcome on the session's records.
 * Documents are copied into pass records, the request's summary settings are laid over them, and
 * the chosen candidates go to the pass together with hooks for progress, cancelling, output, time,
 * cache and HTTP. Afterwards the fields are copied back to the session store, and only then is a
 * status other than 200 thrown as AnalysisStopped. The small helpers at the top supply the hooks
 * and the stored key.
 */
#include "service/jobs/analysis_step.h"

#include <time.h>

#include <cstdio>
#include <map>
#include <unordered_map>

#include "analysis/analysis_cache.h"
#include "analysis/api_key.h"
#include "platform/text.h"
#include "service/http/http_util.h"
#include "service/service.h"

namespace quillmark::service {

std::string local_now() {
  time_t now = time(nullptr);
  struct tm local {};
  // localtime_r fills this local struct, so threads asking for the time at once do not share a
  // static buffer.
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

void print_line(const std::string& line) {
  // The newline joins the text before the write, so one call puts out the whole line and another
  // thread's output cannot fall between the two.
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::filesystem::path cache_file_of(const Service& service) {
  return service.config().CONF_FILE().parent_path() / analysis::ANALYSIS_CACHE_FILE;
}

std::string stored_api_key(Service& service) {
  return analysis::_get_api_key(service.config()._load_conf(), service.env().key_store());
}

// Optional members that are absent become "" or 0 here; copy_analysis_fields has to read those
// values the same way on the return path.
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

namespace {

std::optional<std::string> none_when_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

void copy_analysis_fields(const analysis::PassRecord& p, DocumentRecord& r) {
  r.summary_definition = none_when_empty(p.summary_definition);
  r.summary_heading = none_when_empty(p.summary_heading);
  r.summary_length = p.summary_length;
  r.summary_tone = p.summary_tone;
  r.summary_operation = p.summary_operation;
  // A zero limit leaves the stored one as it is, whereas an empty text above or below clears its
  // member.
  if (p.summary_max_tokens) r.summary_max_tokens = p.summary_max_tokens;
  if (p.summary_max_chars) r.summary_max_chars = p.summary_max_chars;
  r.summary_cached = none_when_empty(p.summary_cached);
  r.summary_cached_at = none_when_empty(p.summary_cached_at);
}

namespace {

analysis::PassHooks pass_hooks(Service& service, const std::string& token) {
  // The hooks capture this pointer and their own copy of the token, so they do not depend on the
  // locals of this function. The board itself must outlive them.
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
  hooks.run = [board, token](std::function<analysis::AnalysisResult()> call, long long step, long long total,
                             const std::string& name) -> std::optional<analysis::AnalysisResult> {
    auto outcome =
        _run_cancelable(*board, token, std::move(call), CancelableProgress{step, total, name, "analysis"});
    // An empty result is how the pass learns that the call was cancelled rather than answered.
    if (outcome.cancelled) return std::nullopt;
    return std::move(outcome.result);
  };
  hooks.line = print_line;
  hooks.now = local_now;
  hooks.cache_file = cache_file_of(service);
  hooks.http = service.env().http_client();
  return hooks;
}

}  // namespace

AnalysisStep run_analysis_step(Service& service, const std::string& token, const AnalysisChoices& choices,
                               const std::vector<const DocumentRecord*>& ordered,
                               const std::vector<DocumentRecord>& session, bool no_summary) {
  const std::map<std::string, json>& file_summaries = choices.entries;
  std::unordered_map<std::string, const DocumentRecord*> by_id;
  // emplace keeps the first record should an id occur twice.
  for (const DocumentRecord& r : session) by_id.emplace(r.id, &r);

  // Stable addresses: the pass holds pointers into this map.
  std::map<std::string, analysis::PassRecord> records;
  std::vector<analysis::PassRecord*> included;
  for (const DocumentRecord* r : ordered) {
    // try_emplace returns the record already there when an id repeats, so one document has one
    // pass record however often it is listed.
    analysis::PassRecord& p = records.try_emplace(r->id, pass_record(*r)).first->second;
    auto entry = file_summaries.find(r->id);
    if (entry != file_summaries.end()) analysis::apply_summary_entry(p, entry->second, false);
    included.push_back(&p);
  }
  std::map<std::string, analysis::PassRecord*> summary_only;
  for (const std::string& sid : choices.summary_only_ids) {
    // Ids that are not in the session are passed over without an error.
    if (!by_id.count(sid)) continue;
    // A document that is also in the report keeps the record made above, with the settings already
    // applied to it; a second copy would compete with it in the write-back.
    auto [it, made] = records.try_emplace(sid, pass_record(*by_id[sid]));
    auto entry = file_summaries.find(sid);
    if (entry != file_summaries.end()) analysis::apply_summary_entry(it->second, entry->second, true);
    summary_only.emplace(sid, &it->second);
  }
  const std::vector<analysis::PassRecord*> candidates =
      analysis::analysis_candidates(choices.item_order, included, summary_only);
  const analysis::PassOutcome outcome = analysis::run_analysis_pass(
      candidates, no_summary, stored_api_key(service), pass_hooks(service, token));
  // Written back before the status is looked at, so that what the pass put on the records before a
  // cancel or failure is kept.
  for (const auto& record : records) {
    const auto& fields = record.second;  // named: clang 14 cannot capture a structured binding
    service.sessions().update(token, record.first,
                              [&fields](DocumentRecord& stored) { copy_analysis_fields(fields, stored); });
  }
  if (outcome.status != 200) {
    json details = outcome.error;
    const std::string message = platform::text_member(details, "error");
    // The message travels as the exception's text, and HttpError::body puts it back under "error",
    // so it is taken out of the details.
    details.erase("error");
    throw AnalysisStopped(outcome.status, message, details);
  }
  return {outcome.summaries, outcome.has_summary_defs};
}

}  // namespace quillmark::service
