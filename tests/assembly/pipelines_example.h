// The report of one analysis page, two index pages and duplex: twenty-four agenda items fill
// the first index page, so the documents' lines are on the second one. Its nine pages: the
// analysis page, the two index pages, A's three pages, a duplex blank and B's two pages.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "assembly/report.h"
#include "assembly/report_parts.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {

inline SummaryPageSeam one_analysis_page() {
  SummaryPageSeam seam;
  seam._make_summary_page = [](const std::string&, const std::vector<SummaryRecord>&,
                               const std::optional<TitleConfig>&, const std::string&, const std::string&,
                               const std::string&, const std::chrono::year_month_day&) {
    return testing::make_text_pdf(1, "Analysis");
  };
  return seam;
}

inline ReportParts pipelines_example_parts() {
  ReportParts parts = default_report_parts();
  parts.summary = one_analysis_page();
  return parts;
}

inline ReportRequest pipelines_example_request() {
  ReportRequest r;
  r.documents = {{bytes(testing::make_text_pdf(4, "A")), "Doc A", "1-3"},
                 {bytes(testing::make_text_pdf(2, "B")), "Doc B"}};
  r.options.pg_duplex = true;
  r.summaries = {{"A", "x", ""}};
  r.item_order.emplace();
  for (int i = 0; i < 24; ++i) {
    std::string name = "Item ";
    name.append(std::to_string(i));
    r.item_order->push_back({true, name, ""});
  }
  r.item_order->push_back({});
  r.item_order->push_back({});
  return r;
}

}  // namespace quillmark::assembly
