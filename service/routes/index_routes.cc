// The title settings' previews: /logo-image (the prepared logo), /preview-index (the
// index page drawn for sample entries, opened in the viewer) and /index-page-count (how
// many index pages the report of the page's list will have).
#include <cstdio>
#include <filesystem>

#include "assembly/index_page.h"
#include "assembly/logos.h"
#include "assembly/periods.h"
#include "assembly/report.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stack_thread.h"
#include "platform/text.h"
#include "platform/text_case.h"
#include "service/http/http_util.h"
#include "service/jobs/open_foreground.h"
#include "service/requests/report_choices.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/config.h"
#include "service/state/leftovers.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

// A whole percentage, or 100 for anything else.
int opacity_parameter(const std::string& text) {
  const std::string value = trim(text);
  // At most nine characters get through, so the largest number is 999999999, which fits an int,
  // and std::stoi below cannot overflow. Empty or longer text counts as 100.
  if (value.empty() || value.size() > 9) return 100;
  // One leading sign is allowed: "-5" gives -5 and "+40" gives 40, while a sign alone, "50%" or
  // "7.5" gives 100. The number is returned without being limited to 0 to 100.
  size_t start = value[0] == '-' || value[0] == '+' ? 1 : 0;
  if (start == value.size()) return 100;
  for (size_t i = start; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return 100;
  }
  return std::stoi(value);
}

// The knockout is on unless the request turns it off with 0, false or no, in any letter case. A
// parameter that is present but empty leaves it on.
bool knockout_parameter(const httplib::Request& req) {
  if (!req.has_param("knockout")) return true;
  const std::string value = platform::lower_text(trim(req.get_param_value("knockout")));
  return value != "0" && value != "false" && value != "no";
}

// The type of a logo file served as it is, or "" when it is no logo kind.
std::string logo_file_type(const fs::path& path) {
  // The extension is lowered first, so "LOGO.PNG" gets image/png as well.
  const std::string ext = platform::lower_text(path.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".bmp") return "image/bmp";
  return "";
}

// The 404 is set before anything is read, so the early returns need no status of their own. It
// stays when the path is empty, when the file gives no bytes, or when the bytes can neither be
// prepared nor matched to a logo type by extension.
void answer_logo_image(const httplib::Request& req, httplib::Response& res) {
  const fs::path path = trim(req.get_param_value("path"));
  res.status = 404;
  std::optional<std::string> bytes = path.empty() ? std::nullopt : assembly::read_logo_file(path);
  if (!bytes) return;
  // The prepared PNG comes first. When none is made, the file's own bytes go out under the type of
  // its extension, and opacity and knockout then have no effect.
  std::optional<std::string> png = assembly::_prepare_logo_image(
      *bytes, opacity_parameter(req.get_param_value("opacity")), knockout_parameter(req));
  if (png) {
    res.status = 200;
    res.set_content(*png, "image/png");
    return;
  }
  const std::string type = logo_file_type(path);
  if (type.empty()) return;
  res.status = 200;
  res.set_content(*bytes, type);
}

// The rows are filled by position, so their values must follow the field order of IndexPageEntry.
// They cover several shapes: flagged rows with a long text, a single row under "Minutes", three
// neighbours sharing "Financial Reports", and one with no group.
std::vector<assembly::IndexPageEntry> sample_entries() {
  return {
      {true, "Call to Order", "", "Meeting called to order by the Chair", 1},
      {true, "Approval of Minutes", "", "Review and approve minutes from the prior meeting", 1},
      {false, "Meeting Minutes", "Minutes", "", 1},
      {false, "Balance Sheet", "Financial Reports", "", 4},
      {false, "Income Statement", "Financial Reports", "", 8},
      {false, "Budget vs Actual", "Financial Reports", "", 12},
      {false, "Investment Summary", "", "", 16},
  };
}

// The index page of the sample entries, as a report of these title settings would draw it.
std::string draw_preview(Service& service, const ReportChoices& choices) {
  const std::string period_key = service.config()._resolve_report_period(choices.options.report_period);
  // Read once, so that the period label and the page itself work from the same date.
  const assembly::Date today = service.env().today();
  const std::optional<assembly::TitleConfig>& config = choices.title_config;
  // The default format serves both when there is no title config and when the config has no
  // format.
  const std::string date_format =
      config && config->bop_eop_format ? *config->bop_eop_format : assembly::BOP_EOP_FORMAT_DEFAULT;
  // The page gets a pointer to this local, so it must live until _make_index_page returns. It
  // stays empty, and the pointer null, without a title config or logo bytes.
  std::optional<assembly::IndexLogo> logo;
  if (config) {
    std::optional<std::string> bytes =
        assembly::read_logo_source(config->logo_path, service.env().url_fetcher());
    if (bytes) logo = assembly::decide_index_logo(config, *bytes);
  }
  return assembly::_make_index_page(612, 792, assembly::_period_info(period_key, today).label,
                                    sample_entries(), "Board Report", config, logo ? &*logo : nullptr,
                                    period_key, date_format, today, service.env().font_catalog())
      .pdf;
}

// The PDF is complete before open_temporary_pdf is called, so a failed drawing opens nothing.
// Errors from reading the request arise outside both try blocks and keep their own status.
void answer_preview_index(Service& service, const httplib::Request& req, httplib::Response& res) {
  const ReportChoices choices = read_report_choices(read_json_body(req));
  std::string pdf;
  try {
    pdf = draw_preview(service, choices);
  } catch (const std::exception& e) {
    platform::diagnostic("preview-index", e.what());
    throw HttpError(500, e.what());
  }
  try {
    open_temporary_pdf(service.env().desktop(), pdf, INDEX_PREVIEW_PREFIX);
  } catch (const std::exception& e) {
    throw HttpError(500, e.what());
  }
  send_json(res, {{"ok", true}});
}

// The report request as far as the index count reads it: the item order of /generate
// (agenda items with their texts, documents with their section headings), the title block
// and whether there is an index. The documents' pages play no part.
assembly::ReportRequest index_count_request(Service& service, const ReportChoices& choices) {
  assembly::ReportRequest request;
  std::vector<assembly::ReportItem> items;
  // Each choice adds one item, but only those that are not agenda items add a document, so the
  // documents keep the items' relative order. Agenda A, document B, agenda C, document D gives
  // four items and two documents, B then D.
  for (const OrderItem& item : choices.item_order) {
    if (!item.agenda) {
      assembly::ReportDocument document;
      auto heading = choices.section_headings.find(item.id);
      // A document without a heading under its id keeps the default section_heading.
      if (heading != choices.section_headings.end()) document.section_heading = heading->second;
      request.documents.push_back(std::move(document));
    }
    items.push_back({item.agenda, item.name, item.description});
  }
  request.item_order = std::move(items);
  request.title_config = choices.title_config;
  request.no_index = choices.no_index;
  request.options.report_period = choices.options.report_period;
  // The configured default travels beside the period chosen in the request, so the counting code
  // has both.
  request.default_report_period = service.config()._default_report_period();
  request.today = service.env().today();
  // The request holds a pointer to the service's environment and must not outlive the service.
  request.env = &service.env();
  return request;
}

}  // namespace

void register_index_routes(Service& service) {
  service.get("/logo-image",
              [](const httplib::Request& req, httplib::Response& res) { answer_logo_image(req, res); });
  service.post("/index-page-count", [&service](const httplib::Request& req, httplib::Response& res) {
    // Built before the try block, so an error in reading the request is not turned into a 500
    // here.
    const assembly::ReportRequest request =
        index_count_request(service, read_report_choices(read_json_body(req)));
    int pages = 0;
    try {
      // The count is written through a reference and read right after this call, which therefore
      // has to finish its work before it returns.
      platform::run_with_stack([&] { pages = assembly::count_report_index_pages(request); });
    } catch (const std::exception& e) {
      throw HttpError(500, e.what());
    }
    send_json(res, {{"ok", true}, {"index_pages", pages}});
  });
  service.post("/preview-index", [&service](const httplib::Request& req, httplib::Response& res) {
    answer_preview_index(service, req, res);
  });
}

}  // namespace quillmark::service
