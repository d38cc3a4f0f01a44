// The conversion routes: the diagnostics drawer's two, and the re-conversion of a workbook
// with another sheet selection.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "conversion/caches.h"
#include "conversion/convert.h"
#include "conversion/diagnostics.h"
#include "platform/text.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

constexpr long long DEFAULT_DIAG_LIMIT = 200;

// A whole number from 1 to 500; empty or not a whole number gives the default.
size_t diagnostics_limit(const httplib::Request& req) {
  long long limit = DEFAULT_DIAG_LIMIT;
  if (req.has_param("limit")) {
    const std::string text = platform::trim(req.get_param_value("limit"));
    try {
      size_t used = 0;
      long long parsed = std::stoll(text, &used);
      if (used == text.size()) limit = parsed;
    } catch (const std::exception&) {
    }
  }
  return static_cast<size_t>(std::clamp(limit, 1LL, 500LL));
}

// Leaves the token's progress done at step 1 of 1 however the re-conversion ends, with the
// failure's text when it failed.
class ReconversionProgress {
 public:
  ReconversionProgress(ProgressBoard& board, std::string token, const std::string& name)
      : board_(board), token_(std::move(token)) {
    board_._progress_publish(token_, {.step = 0, .total = 1, .name = name});
  }
  ~ReconversionProgress() {
    board_._set_progress(token_, {.step = 1, .total = 1, .done = true, .error = error_});
  }
  ReconversionProgress(const ReconversionProgress&) = delete;
  ReconversionProgress& operator=(const ReconversionProgress&) = delete;
  void failed(const std::string& error) { error_ = error; }

 private:
  ProgressBoard& board_;
  std::string token_;
  std::optional<std::string> error_;
};

// The workbook's PDF with the new selection: from the uploaded bytes (no sidecar) or from
// its file (the sidecar applies), each in a batch of its own.
std::string reconverted_pdf(platform::Office& office, const DocumentRecord& record,
                            const conversion::SheetList& sheets, conversion::FitWidth fit) {
  if (record.source_bytes && *record.source_bytes) {
    return conversion::_convert_bytes_to_pdf(**record.source_bytes, record.name, sheets, office, fit);
  }
  std::error_code ec;
  if (!record.path.empty() && std::filesystem::exists(record.path, ec)) {
    return conversion::_convert_to_pdf_bytes(record.path, sheets, office, fit);
  }
  throw HttpError(400, "No source file available for re-conversion");
}

void reconvert_excel(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string token = platform::trim(json_text(body, "token"));
  const std::string file_id = platform::trim(json_text(body, "file_id"));
  bool session_found = false;
  std::optional<DocumentRecord> record = service.sessions().find(token, file_id, &session_found);
  if (!session_found) throw HttpError(400, "Unknown session");
  if (!record) throw HttpError(404, "File not found");
  const conversion::SheetList sheets =
      conversion::_normalize_keep_sheets(body.value("selected_sheets", json()));
  const conversion::FitWidth fit = conversion::_normalize_fit_width(body.value("fit_width", json()));

  ReconversionProgress progress(service.progress(), token, record->name.empty() ? "file.xlsx" : record->name);
  std::string pdf;
  try {
    pdf = reconverted_pdf(service.env().office(), *record, sheets, fit);
  } catch (const HttpError& e) {
    progress.failed(e.what());
    throw;
  } catch (const std::exception& e) {
    progress.failed(e.what());
    throw HttpError(500, e.what());
  }
  Bytes bytes = make_bytes(std::move(pdf));
  service.sessions().update(token, file_id, [&bytes, fit](DocumentRecord& stored) {
    stored.bytes = bytes;
    stored.fit_width = fit;
  });
  send_json(res, {{"ok", true}});
}

}  // namespace

void register_conversion_routes(Service& service) {
  service.get("/conversion-diagnostics", [](const httplib::Request& req, httplib::Response& res) {
    json entries = conversion::_diag_snapshot(diagnostics_limit(req));
    const size_t count = entries.size();
    send_json(res, {{"entries", std::move(entries)}, {"count", count}, {"max", conversion::_CONV_DIAG_MAX}});
  });

  service.post("/conversion-diagnostics/clear", [](const httplib::Request&, httplib::Response& res) {
    conversion::_diag_clear();
    send_json(res, {{"ok", true}});
  });

  service.post("/reconv-excel", [&service](const httplib::Request& req, httplib::Response& res) {
    reconvert_excel(service, req, res);
  });
}

}  // namespace quillmark::service
