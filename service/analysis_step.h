// The analysis step of /generate: the request's analysis settings applied to the session's
// records, then the analysis pass over the candidates, its outcome kept on the records.
#pragma once

#include <string>
#include <vector>

#include "service/http_util.h"
#include "service/json_text.h"
#include "service/sessions.h"

namespace quillmark::service {

class Service;

// The pass ended the request itself (a cancel, a failed or cut-short analysis) and has
// already closed the progress record with its own short ending.
class AnalysisStopped : public HttpError {
 public:
  using HttpError::HttpError;
};

struct AnalysisStep {
  json summaries = json::array();  // the summaries list of the analysis pages
  bool has_summary_defs = false;
};

// `ordered` are the report's documents in report order, `session` the whole session (for
// the summary-only documents). The records' analysis fields are written back to the session
// whatever the outcome. Throws AnalysisStopped with the pass's answer (499 on a cancel, 400
// on a failed or cut-short analysis).
AnalysisStep _run_analysis_step(Service& service, const std::string& token, const json& body,
                                const std::vector<const DocumentRecord*>& ordered,
                                const std::vector<DocumentRecord>& session, bool no_summary);

}  // namespace quillmark::service
