// One board report from the files given, with every feature the product has switched on:
// page numbers with footer lines, watermark, duplex blanks, links and outline (when the
// index and outline modules are in), AES-256. Prints the build's own time.
//
//   bench_report [--without-stamps] [--without-encryption] OUT.pdf FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "assembly/report.h"
#include "platform/files.h"

using namespace quillmark::assembly;

int main(int argc, char** argv) {
  bool stamps = true, encryption = true;
  int first = 1;
  for (; first < argc && std::string(argv[first]).starts_with("--"); ++first) {
    if (std::string(argv[first]) == "--without-stamps") stamps = false;
    if (std::string(argv[first]) == "--without-encryption") encryption = false;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: bench_report [--without-stamps] [--without-encryption] OUT.pdf FILE...\n");
    return 2;
  }
  const char* out_path = argv[first];
  ReportRequest request;
  for (int i = first + 1; i < argc; ++i) {
    std::optional<std::string> data = quillmark::platform::read_file(argv[i]);
    if (!data) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    ReportDocument document;
    document.bytes = std::make_shared<const std::string>(std::move(*data));
    document.title = "Document " + std::to_string(i - first);
    document.source_path = std::string("C:\\Board\\2026\\May\\") + argv[i];
    request.documents.push_back(std::move(document));
  }
  request.watermark = "CONFIDENTIAL";
  request.report_filename = "C:\\Board\\Reports\\Board_Report_May_2026.pdf";
  request.options = {{"pg_format", "Page # of ##"},
                     {"pg_duplex", true},
                     {"security", {{"encrypt", encryption}, {"user_password", "board"}, {"owner_password", "chair"}}}};

  ReportParts parts = default_report_parts();
  if (!stamps) parts.stamps = {};

  const auto start = std::chrono::steady_clock::now();
  std::string report = build_board_report(request, parts);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ofstream(out_path, std::ios::binary) << report;
  std::printf("build_board_report: %.3f s, %zu bytes%s%s%s\n", seconds, report.size(),
              parts.stamps.available() ? "" : " (no stamps)",
              parts.index.available() ? "" : " (no index module: no links)",
              parts.outline.available() ? "" : " (no outline module)");
  return 0;
}
