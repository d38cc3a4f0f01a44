// The analysis step of /generate: the request's analysis settings applied to the session's
// records, then the analysis pass over the candidates, its outcome kept on the records.
#pragma once

#include <string>
#include <vector>

#include "assembly/analysis_pages.h"
#include "service/http/json_text.h"
#include "service/state/sessions.h"

namespace quillmark::service {

class Service;

struct AnalysisStep {
  std::vector<assembly::SummaryRecord> summaries;  // of the analysis pages
  bool has_summary_defs = false;
};

// `ordered` are the report's documents in report order, `session` the whole session (for
// the summary-only documents). The records' analysis fields are written back to the session
// whatever the outcome. Throws HttpError with the pass's answer (499 on a cancel, 400 on a
// failed or cut-short analysis).
AnalysisStep _run_analysis_step(Service& service, const std::string& token, const json& body,
                                const std::vector<const DocumentRecord*>& ordered,
                                const std::vector<DocumentRecord>& session, bool no_summary);

}  // namespace quillmark::service
