// What page stamping costs a large report: build_board_report on 30 documents of 100 pages
// (3,000 document pages, one index page, back links on every page), first without the
// stamps, then with watermark, page-number patch, label and footer line on every page and
// the report's name on the index page.
//
// Prints the processor time of the best of five builds of each (on a busy machine it is
// steadier than the wall clock; a build is single-threaded) and the growth of the report per
// stamped page.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "assembly/blank_page.h"
#include "assembly/report.h"
#include "assembly/report_parts.h"
#include "assembly/stamping.h"

using namespace quillmark::assembly;

namespace {

constexpr int DOCUMENTS = 30;
constexpr int PAGES_PER_DOCUMENT = 100;

std::string save(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// A document of text pages sharing one font, as word processors write them.
std::string make_source(int number) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFObjectHandle resources = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Font << >> >>"));
  resources.getKey("/Font").replaceKey("/F1", font);
  QPDFPageDocumentHelper pages(pdf);
  for (int i = 0; i < PAGES_PER_DOCUMENT; ++i) {
    std::string content = "BT /F1 11 Tf 72 720 Td 14 TL\n";
    for (int line = 0; line < 40; ++line) {
      content += "(Document " + std::to_string(number) + ", page " + std::to_string(i + 1) +
                 ": the quarterly figures and the minutes of the last meeting) '\n";
    }
    content += "ET\n";
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  return save(pdf);
}

// One index page with a link rectangle per document, so every page gets its back link.
IndexPageSeam one_page_index() {
  IndexPageSeam seam;
  seam._count_index_pages = [](const std::vector<IndexEntry>&, const std::optional<TitleConfig>&,
                               const IndexLogo*) { return 1; };
  seam._make_index_page = [](const IndexPageRequest& request) {
    IndexPages pages;
    pages.pdf = _make_blank_page(request.page_width, request.page_height);
    for (size_t i = 0; i < request.entries.size(); ++i) {
      double y = 700 - 20.0 * static_cast<double>(i);
      pages.entry_rects.push_back({{72, y, 540, y + 14}, 0});
    }
    return pages;
  };
  return seam;
}

double best_of_five(const ReportRequest& request, const ReportParts& parts, size_t* size) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    std::clock_t start = std::clock();
    *size = build_board_report(request, parts).size();
    best = std::min(best, 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best;
}

}  // namespace

int main() {
  ReportRequest request;
  for (int d = 0; d < DOCUMENTS; ++d) {
    ReportDocument document;
    document.bytes = std::make_shared<const std::string>(make_source(d + 1));
    document.title = "Document " + std::to_string(d + 1);
    document.source_path = "C:\\Board\\2026\\May\\Document " + std::to_string(d + 1) + ".pdf";
    request.documents.push_back(std::move(document));
  }
  request.watermark = "CONFIDENTIAL";
  request.report_filename = "Board Report 2026-05.pdf";

  ReportParts plain;
  plain.index = one_page_index();
  ReportParts stamped = plain;
  stamped.stamps = page_stamp_seam();

  const int pages = DOCUMENTS * PAGES_PER_DOCUMENT;
  size_t plain_size = 0, stamped_size = 0;
  double plain_ms = best_of_five(request, plain, &plain_size);
  double stamped_ms = best_of_five(request, stamped, &stamped_size);
  std::printf("document pages: %d\n", pages);
  std::printf("build without stamps: %.0f ms, %zu bytes\n", plain_ms, plain_size);
  std::printf("build with stamps:    %.0f ms, %zu bytes\n", stamped_ms, stamped_size);
  std::printf("stamping adds %.1f%% time (goal <= 40%%), %.0f bytes per page (goal <= 1024)\n",
              100.0 * (stamped_ms - plain_ms) / plain_ms,
              static_cast<double>(stamped_size - plain_size) / pages);
  return 0;
}
