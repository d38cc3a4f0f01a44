// What page stamping costs a large report: a 3,000-page report assembled from 30 documents
// (pages copied, content wrapped, saved to memory), first without stamps, then with the
// watermark, page-number patch, label and footer line on every page.
//
// Prints the best of five runs of each and the growth of the output per stamped page.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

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
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  return save(pdf);
}

std::string assemble(const std::vector<std::string>& sources, bool stamp) {
  std::vector<std::unique_ptr<QPDF>> opened;
  QPDF out;
  out.emptyPDF();
  QPDFPageDocumentHelper out_pages(out);
  std::unique_ptr<StampContext> ctx = stamp ? std::make_unique<StampContext>(out) : nullptr;
  PageNumbering numbering = _page_numbering("Page # of ##", "bottom-right", "Helvetica", 9, false);
  const long long total = static_cast<long long>(sources.size()) * PAGES_PER_DOCUMENT;
  long long display = 0;
  for (size_t d = 0; d < sources.size(); ++d) {
    opened.push_back(std::make_unique<QPDF>());
    opened.back()->processMemoryFile("source", sources[d].data(), sources[d].size());
    const std::string path = "C:\\Board\\2026\\May\\Document " + std::to_string(d + 1) + ".pdf";
    for (auto& page : QPDFPageDocumentHelper(*opened.back()).getAllPages()) {
      out_pages.addPage(page, false);
      QPDFPageObjectHelper copied(out.getAllPages().back());
      copied.addPageContents(QPDFObjectHandle::newStream(&out, "q\n"), true);
      copied.addPageContents(QPDFObjectHandle::newStream(&out, "Q\n"), false);
      ++display;
      if (ctx) _stamp_document_page(*ctx, copied.getObjectHandle(), numbering, "CONFIDENTIAL", display, total, path);
    }
  }
  std::string bytes = save(out);
  return bytes;
}

// Processor time of the best of five runs, in milliseconds: on a busy machine it is
// steadier than the wall clock, and the work is single-threaded.
double best_of_five(const std::vector<std::string>& sources, bool stamp, size_t* size) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    std::clock_t start = std::clock();
    *size = assemble(sources, stamp).size();
    best = std::min(best, 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best;
}

}  // namespace

int main() {
  std::vector<std::string> sources;
  for (int d = 0; d < DOCUMENTS; ++d) sources.push_back(make_source(d + 1));
  const int pages = DOCUMENTS * PAGES_PER_DOCUMENT;
  size_t plain_size = 0, stamped_size = 0;
  double plain = best_of_five(sources, false, &plain_size);
  double stamped = best_of_five(sources, true, &stamped_size);
  std::printf("pages: %d\n", pages);
  std::printf("assembly without stamps: %.0f ms, %zu bytes\n", plain, plain_size);
  std::printf("assembly with stamps:    %.0f ms, %zu bytes\n", stamped, stamped_size);
  std::printf("stamping adds %.1f%% time (goal <= 40%%), %.0f bytes per page (goal <= 1024)\n",
              100.0 * (stamped - plain) / plain, static_cast<double>(stamped_size - plain_size) / pages);
  return 0;
}
