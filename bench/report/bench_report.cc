// One board report from the files given, with every feature the product has switched on:
// page numbers with footer lines, watermark, duplex blanks, links and outline (when the
// index and outline modules are in), AES-256. Prints the build's own time.
//
//   bench_report [--without-stamps] [--without-encryption] OUT.pdf FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "assembly/report.h"
#include "assembly/stamping.h"

using namespace quillmark::assembly;

namespace {

// The page stamps reached through the pipeline's seam, until the product wires them in
// itself. One stamp context per output document, known by QPDF's unique id.
PageStampSeam stamping_module() {
  struct Contexts {
    unsigned long long owner = 0;
    std::unique_ptr<StampContext> context;
    StampContext& of(QPDF& pdf) {
      if (!context || owner != pdf.getUniqueId()) {
        context = std::make_unique<StampContext>(pdf);
        owner = pdf.getUniqueId();
      }
      return *context;
    }
  };
  auto contexts = std::make_shared<Contexts>();
  auto to_pg = [](const PdfRect& r) { return PgRect{r.x1, r.y1, r.x2, r.y2}; };
  PageStampSeam seam;
  seam._pg_format_label = [](const std::string& fmt, long long c, long long t) { return _pg_format_label(fmt, c, t); };
  seam._pg_rect = [](QPDFPageObjectHelper& page, const std::string& location, double w, double h, double pad,
                     bool turn) {
    PgRect r = _pg_rect(page.getObjectHandle(), location, w, h, pad, turn);
    return PdfRect{r.x1, r.y1, r.x2, r.y2};
  };
  seam._add_pg_num_bg = [contexts, to_pg](QPDF& pdf, QPDFPageObjectHelper& page, const PdfRect& rect) {
    _add_pg_num_bg(contexts->of(pdf), page.getObjectHandle(), to_pg(rect));
  };
  seam._add_pg_num_content = [contexts, to_pg](QPDF& pdf, QPDFPageObjectHelper& page, const std::string& text,
                                               const std::string& font, int size, const PdfRect& rect, int align) {
    _add_pg_num_content(contexts->of(pdf), page.getObjectHandle(), text, font, size, to_pg(rect), align);
  };
  seam._shorten_path = [](const std::string& path) { return _shorten_path(path); };
  seam._add_footer_path = [contexts, to_pg](QPDF& pdf, QPDFPageObjectHelper& page, const std::string& text,
                                            const std::string& font, int size, const PdfRect& rect) {
    _add_footer_path(contexts->of(pdf), page.getObjectHandle(), text, font, size, to_pg(rect));
  };
  seam._add_watermark = [contexts](QPDF& pdf, QPDFPageObjectHelper& page, const std::string& text) {
    _add_watermark(contexts->of(pdf), page.getObjectHandle(), text);
  };
  return seam;
}

}  // namespace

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
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    request.file_bytes_list.push_back(std::make_shared<const std::string>(data.str()));
    request.titles.push_back("Document " + std::to_string(i - first));
    request.source_paths.push_back(std::string("C:\\Board\\2026\\May\\") + argv[i]);
  }
  request.watermark = "CONFIDENTIAL";
  request.report_filename = "C:\\Board\\Reports\\Board_Report_May_2026.pdf";
  request.options = {{"pg_format", "Page # of ##"},
                     {"pg_duplex", true},
                     {"security", {{"encrypt", encryption}, {"user_password", "board"}, {"owner_password", "chair"}}}};

  ReportParts parts = default_report_parts();
  if (!stamps) {
    parts.stamps = {};
  } else if (!parts.stamps.available()) {
    parts.stamps = stamping_module();
  }

  const auto start = std::chrono::steady_clock::now();
  std::string report = build_board_report(request, parts);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ofstream(out_path, std::ios::binary) << report;
  std::printf("build_board_report: %.3f s, %zu bytes%s%s\n", seconds, report.size(),
              parts.index.available() ? "" : " (no index module: no links)",
              parts.outline.available() ? "" : " (no outline module)");
  return 0;
}
