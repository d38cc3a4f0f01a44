// What checking an uploaded PDF costs: the check every added document passes before it is
// kept (structure, page boxes, the decoded size of every stream) and the page count the
// page asks for next, on a 20 MB scan-like document: 38 pages, each a Flate-compressed
// greyscale image of 1.2 MB that packs to about 540 KB, and a Flate text layer.
//
//   upload_check_bench [RUNS]   (default 15)
//
// Prints the median and best wall time and the median processor time of the check and of
// the count, in milliseconds, and the document's size. The bytes are the same on every run.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "assembly/pdf_inspect.h"

using namespace quillmark::assembly;

namespace {

constexpr int PAGES = 38;

std::string deflated(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            data.size(), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// A page image: a gradient with two bits of noise a pixel, as a scan packs.
std::string page_image(int width, int height, uint64_t seed) {
  std::string pixels(static_cast<size_t>(width) * height, '\0');
  uint64_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      pixels[static_cast<size_t>(y) * width + x] = static_cast<char>(((x + y) / 16 + (state & 3)) & 0xff);
    }
  }
  return pixels;
}

std::string text_layer(int page) {
  std::string ops = "BT /F1 10 Tf 72 720 Td 12 TL\n";
  for (int line = 0; line < 60; ++line) {
    ops += "(Page " + std::to_string(page) + " line " + std::to_string(line) +
           ": the committee reviewed the quarter's figures and the forecast.) '\n";
  }
  return ops + "ET\n";
}

std::string scan_like_pdf(int pages) {
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  auto stream = [&](const std::string& dict, const std::string& data) {
    std::string packed = deflated(data);
    object("<< " + dict + " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" +
           packed + "\nendstream");
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 3 * i) + " 0 R ";
  object("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int width = 1200, height = 1000;
  for (int i = 0; i < pages; ++i) {
    const int first = 4 + 3 * i;
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
        "/XObject << /Im0 " +
        std::to_string(first + 2) + " 0 R >> >> /Contents " + std::to_string(first + 1) + " 0 R >>");
    stream("", "q 612 0 0 792 0 0 cm /Im0 Do Q\n" + text_layer(i + 1));
    stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
               std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
           page_image(width, height, static_cast<uint64_t>(i) + 1));
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Timing {
  double wall_ms;
  double cpu_ms;
};

template <typename F>
std::vector<Timing> timed(int runs, F&& job) {
  std::vector<Timing> out;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = cpu_ms();
    job();
    out.push_back(
        {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
         cpu_ms() - cpu});
  }
  return out;
}

void report(const char* what, std::vector<Timing> runs) {
  auto by = [&](auto member) {
    std::vector<double> values;
    for (const Timing& t : runs) values.push_back(t.*member);
    std::sort(values.begin(), values.end());
    return values;
  };
  const auto wall = by(&Timing::wall_ms), cpu = by(&Timing::cpu_ms);
  std::printf("%-6s wall median %7.1f ms  best %7.1f ms   cpu median %7.1f ms\n", what, wall[wall.size() / 2],
              wall.front(), cpu[cpu.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const auto pdf = std::make_shared<const std::string>(scan_like_pdf(PAGES));
  std::printf("document: %.1f MB, %d pages\n", pdf->size() / 1048576.0, PAGES);
  check_document(pdf, "scan.pdf");  // warm-up
  report("check", timed(runs, [&] { check_document(pdf, "scan.pdf"); }));
  long long pages = 0;
  report("count", timed(runs, [&] { pages = count_pages(pdf, "scan.pdf"); }));
  std::printf("pages counted: %lld\n", pages);
  return pages == PAGES ? 0 : 1;
}
