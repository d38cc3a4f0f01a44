// One board report from the files given, with every feature the product has switched on:
// an index with a title block and its logo, a section every ten documents, links and back
// links, the outline, the logo on every document page, page numbers with footer lines,
// watermark, duplex blanks, AES-256, the page labels. The report is written straight to its
// file, as /generate writes it beside the publish target. Prints the build's own time, and
// with --stages the time of each stage of the build.
//
// --without-page-labels leaves the page labels out; --with-change-marks compares the
// documents with a last pack of the same set (archived beside the output before the clock
// starts: a third of them changed since, the last five new) and marks them, fingerprints
// and all, as a generation of the set does; --linearize writes the report linearised.
//
//   bench_report [--without-stamps] [--without-encryption] [--without-page-labels]
//                [--with-change-marks] [--linearize] [--stages] OUT.pdf FILE...
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <stb_image_write.h>

#include "assembly/report.h"
#include "library/changes.h"
#include "platform/files.h"

using namespace quillmark::assembly;

namespace {

void append_to(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A 300 × 100 logo on white, written beside the output.
std::string write_logo(const std::string& out_path) {
  const int w = 300, h = 100;
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 20; y < 80; ++y) {
    for (int x = 20; x < 280; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = 170, p[1] = 30, p[2] = 40;
    }
  }
  std::string png;
  stbi_write_png_to_func(append_to, &png, w, h, 4, rgba.data(), w * 4);
  std::string path = std::filesystem::path(out_path).replace_extension(".logo.png").string();
  std::ofstream(path, std::ios::binary) << png;
  return path;
}

// The set's last pack, archived beside the output once (the timed runs after the first find
// it there): the documents' fingerprints, every third one with another PDF and the last
// five missing.
quillmark::library::ArchiveFolder archive_last_pack(const std::string& out_path,
                                                    const std::vector<ReportDocument>& documents) {
  const std::filesystem::path dir = std::filesystem::path(out_path).replace_extension(".archive");
  quillmark::library::ArchiveFolder archive{dir, dir / "index.json"};
  if (std::filesystem::exists(archive.index)) return archive;
  std::vector<quillmark::library::DocumentFingerprint> last;
  for (size_t i = 0; i + 5 < documents.size(); ++i) {
    last.push_back(quillmark::library::document_fingerprint("", documents[i].title,
                                                            i % 3 == 0 ? "older" : *documents[i].bytes));
  }
  quillmark::library::archive_report(
      archive, "%PDF-1.7 last pack", "Bench Board", "Full Report", {"2026-04-30", "2026-04-30 09:00"},
      quillmark::library::SmallerReport::replaces_earlier, quillmark::library::fingerprints_json(last));
  return archive;
}

// What a generation of the set does for the marks: every document's fingerprint, compared
// with the last pack's.
void mark_changes(ReportRequest& request, const quillmark::library::ArchiveFolder& archive) {
  std::vector<quillmark::library::FingerprintSource> sources;
  for (const ReportDocument& document : request.documents)
    sources.push_back({"", document.title, document.bytes.get()});
  const auto now = quillmark::library::document_fingerprints(sources);
  auto changes = quillmark::library::changes_since_last_report(archive, "Bench Board", now);
  if (!changes) return;
  for (size_t i = 0; i < request.documents.size(); ++i) {
    request.documents[i].change_mark = quillmark::library::change_mark(changes->changes[i]);
    if (!request.documents[i].change_mark.empty()) request.changed_since = changes->since;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool stamps = true, encryption = true, stages = false, page_labels = true, change_marks = false,
       linearize = false;
  int first = 1;
  for (; first < argc && std::string(argv[first]).starts_with("--"); ++first) {
    const std::string flag = argv[first];
    if (flag == "--without-stamps") stamps = false;
    if (flag == "--without-encryption") encryption = false;
    if (flag == "--without-page-labels") page_labels = false;
    if (flag == "--with-change-marks") change_marks = true;
    if (flag == "--linearize") linearize = true;
    if (flag == "--stages") stages = true;
  }
  if (argc - first < 2) {
    std::fprintf(stderr,
                 "usage: bench_report [--without-stamps] [--without-encryption] [--without-page-labels]\n"
                 "                    [--with-change-marks] [--linearize] [--stages] OUT.pdf FILE...\n");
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
    if ((i - first - 1) % 10 == 0)
      document.section_heading = "Part " + std::to_string((i - first - 1) / 10 + 1);
    document.logo_on = true;
    request.documents.push_back(std::move(document));
  }
  TitleConfig title;
  title.lines = {{"Board of Directors", true, title.font, title.font_size},
                 {"{month} {year}", true, title.font, title.font_size}};
  title.logo_path = write_logo(out_path);
  title.logo_pos = LogoPos::left;
  title.align = TitleAlign::left;
  request.title_config = title;
  request.watermark = "CONFIDENTIAL";
  request.report_filename = "C:\\Board\\Reports\\Board_Report_May_2026.pdf";
  request.options.pg_format = "Page # of ##";
  request.options.pg_duplex = true;
  request.options.security.encrypt = encryption;
  request.options.security.user_password = "board";
  request.options.security.owner_password = "chair";
  request.options.page_labels = page_labels;
  request.options.linearize = linearize;

  request.trace = std::make_shared<BuildTrace>();
  ReportParts parts = default_report_parts();
  if (!stamps) parts.stamps = {};

  std::optional<quillmark::library::ArchiveFolder> last_pack;
  if (change_marks) last_pack = archive_last_pack(out_path, request.documents);

  const auto start = std::chrono::steady_clock::now();
  if (last_pack) mark_changes(request, *last_pack);
  quillmark::platform::AtomicFile file(out_path);
  FileReportOutput output(file);
  const WrittenReport report = build_board_report(request, output, parts);
  file.commit();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("build_board_report: %.3f s, %zu bytes%s%s%s%s%s%s\n", seconds, report.bytes,
              page_labels ? "" : " (no page labels)", change_marks ? " (change marks)" : "",
              linearize ? " (linearised)" : "", parts.stamps.available() ? "" : " (no stamps)",
              parts.index.available() ? "" : " (no index module: no links)",
              parts.outline.available() ? "" : " (no outline module)");
  if (stages) {
    for (const BuildTrace::StageTime& stage : request.trace->timings()) {
      if (stage.seconds >= 0.0005)
        std::printf("  %-22s %7.1f ms\n", stage.stage.c_str(), stage.seconds * 1000);
    }
  }
  return 0;
}
