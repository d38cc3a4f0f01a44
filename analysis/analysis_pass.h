// The analysis pass of report generation: for each document with an instruction, in
// report order, its analysis from the record, the cache or the API, ending the whole
// request on a cancellation, a cut-short analysis or a failure.
//
// The pass knows nothing of sessions, progress records or HTTP answers: the caller hands
// it copies of the records' fields, the hooks through which it reports progress, runs the
// cancellable call and writes lines, and turns the outcome into the answer. The records'
// `summary_cached` and `summary_cached_at` are changed in place; the caller copies them back.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/client.h"
#include "assembly/analysis_pages.h"
#include "platform/http_client.h"

namespace quillmark::analysis {

using json = nlohmann::ordered_json;

// Floors of the limits sent in report generation, by length (any other: "paragraph").
struct PassFloors {
  long long tokens;
  long long chars;
};
PassFloors final_floors(const std::string& length);

// What the pass reads and writes of a document record.
struct PassRecord {
  std::string id;
  std::string title;
  std::string name;
  std::string path;
  std::string original_name;
  json original_mtime;                       // null, a number or a text
  std::shared_ptr<const std::string> bytes;  // the PDF form; shared with the background call
  std::string summary_definition;
  std::string summary_heading;
  std::string summary_length;
  std::string summary_tone;
  std::string summary_operation;
  long long summary_max_tokens = 0;
  long long summary_max_chars = 0;
  std::string summary_cached;
  std::string summary_cached_at;
};

struct PassHooks {
  // Progress of phase "analysis": step, total, name.
  std::function<void(long long, long long, const std::string&)> progress;
  // The progress record finished with an error: step, total, error.
  std::function<void(long long, long long, const std::string&)> finish;
  // The session's cancel flag. Also asked from the background call's thread after the pass
  // may have returned: thread-safe, and nothing it captures may be owned by the request.
  std::function<bool()> cancelled;
  // Runs `call` through the cancellable runner with that progress (step, total, name);
  // nothing when the user cancelled. A failure of the call is raised again.
  std::function<std::optional<AnalysisResult>(std::function<AnalysisResult()> call, long long, long long,
                                              const std::string&)>
      run;
  std::function<void(const std::string&)> line;  // one line of standard output
  std::function<std::string()> now;              // local time, ISO 8601 to the second
  std::filesystem::path cache_file;
  std::shared_ptr<platform::HttpClient> http;  // shared with the background call
};

struct PassOutcome {
  std::vector<assembly::SummaryRecord> summaries;
  bool has_summary_defs = false;
  int status = 200;  // 200: build the report; 499: cancelled; 400: cut short or failed
  json error;        // the answer's body when status is not 200
};

// One entry of the request's `file_summaries` applied to its record before the pass. A
// non-empty object sets the instruction and heading (trimmed), length, tone and operation
// (with their defaults) and the held text; null or {} clears the instruction and the held
// text and leaves the rest. For a summary-only document the tone and operation stay as the
// record holds them. A member that is not text counts as empty.
void apply_summary_entry(PassRecord& record, const json& entry, bool summary_only);

// The candidates: the documents of `item_order` (agenda items skipped; an included record
// first, else a summary-only one; ids matching neither skipped) when it is not empty, else
// the included records in report order.
std::vector<PassRecord*> analysis_candidates(const json& item_order, const std::vector<PassRecord*>& included,
                                             const std::map<std::string, PassRecord*>& summary_only);

// The pass over the candidates. With `no_summary` or an invalid key it analyses nothing.
PassOutcome run_analysis_pass(const std::vector<PassRecord*>& candidates, bool no_summary,
                              const std::string& api_key, const PassHooks& hooks);

// 36000 as "36,000".
std::string with_thousands(long long value);

}  // namespace quillmark::analysis
