// What the analysis pass of report generation costs beyond the API's replies: 8 instructed
// documents of 50 text pages each (about 2,400 characters a page), analysed through the
// fake Messages API on 127.0.0.1 answering at once (each with a character limit above its
// length, so every page is read), then the same pass again with every
// analysis found in the cache.
//
// Prints, per document, the best of five passes: wall time (and processor time) of a fresh
// pass (text extraction, prompt, request and reply over loopback, cache store), the
// processor time of the text extraction alone, and the wall time of a pass of cache hits with
// the number of requests it sent (it must be 0).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "analysis/analysis_pass.h"
#include "tests/support/fake_messages_api.h"
#include "tests/support/test_service.h"

using namespace quillmark;

namespace {

constexpr int DOCUMENTS = 8;
constexpr int PAGES = 50;
constexpr int RUNS = 5;

// 30 lines of 80 characters a page, in Helvetica 9 pt.
std::string text_pdf(int doc) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper pages(pdf);
  for (int p = 0; p < PAGES; ++p) {
    std::string content = "BT /F1 9 Tf 11 TL 40 750 Td\n";
    for (int line = 0; line < 30; ++line) {
      char text[96];
      std::snprintf(text, sizeof text,
                    "Document %d page %d line %d: revenue, margin and cash flow figures %08d", doc, p, line,
                    p * 100 + line);
      content.append("(").append(text).append(") '\n");
    }
    content += "ET\n";
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string numbered(const char* prefix, int n, const char* suffix = "") {
  std::string out = prefix;
  out += std::to_string(n);
  out += suffix;
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  testing::FakeMessagesApi api;
  testing::ScopedEnv base_url("ANTHROPIC_BASE_URL", api.base_url());
  testing::TempDir dir;

  std::vector<std::shared_ptr<const std::string>> documents;
  for (int d = 0; d < DOCUMENTS; ++d) documents.push_back(std::make_shared<const std::string>(text_pdf(d)));

  analysis::PassHooks hooks;
  hooks.progress = [](long long, long long, const std::string&) {};
  hooks.finish = [](long long, long long, const std::string&) {};
  hooks.cancelled = [] { return false; };
  hooks.run = [](std::function<analysis::AnalysisResult()> call, long long, long long,
                 const std::string&) -> std::optional<analysis::AnalysisResult> { return call(); };
  hooks.line = [](const std::string&) {};
  hooks.now = [] { return std::string("2026-03-31T14:05:09"); };
  hooks.http = platform::make_curl_http_client();
  const std::string key = "sk-ant-bench-0123456789abcdef";

  double best_extract = 1e9;
  for (int run = 0; run < RUNS; ++run) {
    std::clock_t start = std::clock();
    size_t chars = 0;
    for (const auto& doc : documents) chars += analysis::_extract_pdf_text(*doc, 200000).size();
    best_extract = std::min(best_extract, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    if (chars == 0) return 1;
  }

  double best_fresh = 1e9, best_cached = 1e9, best_fresh_cpu = 1e9;
  size_t cached_requests = 0;
  for (int run = 0; run < RUNS; ++run) {
    hooks.cache_file = dir.path() / numbered("cache_", run, ".json");
    std::vector<analysis::PassRecord> records(DOCUMENTS);
    std::vector<analysis::PassRecord*> candidates;
    for (int d = 0; d < DOCUMENTS; ++d) {
      analysis::PassRecord& r = records[d];
      r.id = numbered("d", d);
      r.title = numbered("Document ", d);
      r.path = numbered("/reports/doc", d, ".pdf");
      r.original_mtime = 1712345678.25;
      r.bytes = documents[d];
      r.summary_definition = "Summarise revenue, margin and cash.";
      r.summary_max_chars = 200000;  // read all 50 pages: the most extraction a document costs
      candidates.push_back(&r);
    }
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu_start = std::clock();
    analysis::PassOutcome fresh = analysis::run_analysis_pass(candidates, false, key, hooks);
    best_fresh = std::min(best_fresh, seconds_since(start));
    best_fresh_cpu = std::min(best_fresh_cpu, static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
    if (fresh.status != 200 || fresh.summaries.size() != DOCUMENTS) {
      std::fprintf(stderr, "fresh pass failed: %s\n", fresh.error.dump().c_str());
      return 1;
    }

    for (auto& r : records) r.summary_cached.clear();  // a new session: only the cache holds them
    size_t before = api.received().size();
    start = std::chrono::steady_clock::now();
    analysis::PassOutcome cached = analysis::run_analysis_pass(candidates, false, key, hooks);
    best_cached = std::min(best_cached, seconds_since(start));
    cached_requests += api.received().size() - before;
    if (cached.status != 200 || cached.summaries.size() != DOCUMENTS) return 1;
  }
  std::printf("analysis pass, %d documents of %d pages, best of %d:\n", DOCUMENTS, PAGES, RUNS);
  std::printf(
      "  fresh (fake answering at once): %.2f ms per document (processor time of the whole process %.2f "
      "ms)\n",
      best_fresh * 1000 / DOCUMENTS, best_fresh_cpu * 1000 / DOCUMENTS);
  std::printf("  text extraction alone:          %.2f ms processor time per document\n",
              best_extract * 1000 / DOCUMENTS);
  std::printf("  cache hit:                      %.3f ms per document, %zu requests sent\n",
              best_cached * 1000 / DOCUMENTS, cached_requests);
  return cached_requests == 0 ? 0 : 1;
}
