// The analysis step of /generate: the request's analysis settings applied to the session's
// records, then the analysis pass over the candidates, its outcome kept on the records; and
// what the on-demand analyses share with it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analysis_pass.h"

#include "assembly/analysis_pages.h"
#include "service/http/http_util.h"
#include "service/http/json_text.h"
#include "service/requests/analysis_choices.h"
#include "service/state/sessions.h"

namespace quillmark::service {

class Service;

// The pass ended the request itself (a cancel, a failed or cut-short analysis) and has
// already closed the progress record with its own short ending.
class AnalysisStopped : public HttpError {
 public:
  using HttpError::HttpError;
};

struct AnalysisStep {
  std::vector<assembly::SummaryRecord> summaries;  // of the analysis pages
  bool has_summary_defs = false;
};

// `ordered` are the report's documents in report order, `session` the whole session (for
// the summary-only documents). The records' analysis fields are written back to the session
// whatever the outcome. Throws AnalysisStopped with the pass's answer (499 on a cancel, 400 on a
// failed or cut-short analysis).
AnalysisStep run_analysis_step(Service& service, const std::string& token, const AnalysisChoices& choices,
                               const std::vector<const DocumentRecord*>& ordered,
                               const std::vector<DocumentRecord>& session, bool no_summary);

// The key the user stored, as the Messages API takes it ("" for none).
std::string stored_api_key(Service& service);
// The analysis cache beside the settings file.
std::filesystem::path cache_file_of(const Service& service);
// The local time as YYYY-MM-DDTHH:MM:SS, as analyses are stamped.
std::string local_now();
// One line of standard output, written at once.
void print_line(const std::string& line);

// A session record's analysis fields as the pass reads them, and back.
analysis::PassRecord pass_record(const DocumentRecord& r);
void copy_analysis_fields(const analysis::PassRecord& p, DocumentRecord& r);

}  // namespace quillmark::service
