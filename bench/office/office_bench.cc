// Office conversion: 10 documents (5 .docx of 3-10 pages, 5 .xlsx of 2-4 sheets) converted
// in one batch through the product, against one `soffice --headless --convert-to pdf` per
// file. Prints the "office batch: …" line.
//
// Usage: office_bench WORK_DIR
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "conversion/convert.h"
#include "platform/office.h"
#include "platform/process.h"
#include "tests/support/office_fixtures.h"

namespace fs = std::filesystem;
using namespace quillmark;

namespace {

std::vector<fs::path> make_documents(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<fs::path> out;
  for (int i = 0; i < 5; ++i) {
    std::vector<std::string> pages;
    for (int p = 0; p < 3 + i * 7 / 4; ++p) {
      pages.push_back("Document " + std::to_string(i) + " page " + std::to_string(p + 1) +
                      std::string(40, ' ') + "Board report text.");
    }
    out.push_back(dir / ("doc" + std::to_string(i) + ".docx"));
    testing::write_bytes(out.back(), testing::make_docx(pages));
  }
  for (int i = 0; i < 5; ++i) {
    std::vector<testing::SheetSpec> sheets;
    for (int s = 0; s < 2 + i % 3; ++s) {
      sheets.push_back({"Sheet" + std::to_string(s + 1), "Value " + std::to_string(s), false, "1+" + std::to_string(s),
                        std::to_string(s + 1)});
    }
    out.push_back(dir / ("book" + std::to_string(i) + ".xlsx"));
    testing::write_bytes(out.back(), testing::make_xlsx(sheets));
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: office_bench WORK_DIR\n";
    return 2;
  }
  fs::path work = fs::absolute(argv[1]);
  auto office = platform::make_libreoffice();
  if (!office->installed()) {
    std::cerr << platform::OFFICE_MISSING_MESSAGE << "\n";
    return 1;
  }
  std::vector<std::string> all_sheets = {"Sheet1", "Sheet2", "Sheet3", "Sheet4"};

  auto docs = make_documents(work / "batch");
  auto start = std::chrono::steady_clock::now();
  {
    conversion::_OfficeBatch batch(*office);
    for (const auto& doc : docs) conversion::_convert_to_pdf_bytes(doc, all_sheets, batch);
  }
  double batch_s = seconds_since(start);

  docs = make_documents(work / "per_file");
  fs::path profile = work / "soffice_profile";
  fs::remove_all(profile);
  auto soffice = [&](const fs::path& doc) {
    return platform::run_process({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                                    "--convert-to", "pdf", "--outdir", (work / "per_file_out").string(), doc.string()},
                                   std::chrono::minutes(2));
  };
  soffice(docs.front());  // untimed: sets up the profile, as a user's office already has one
  start = std::chrono::steady_clock::now();
  for (const auto& doc : docs) {
    auto r = soffice(doc);
    if (r.exit_code != 0) std::cerr << "soffice failed for " << doc << ": " << r.err << "\n";
  }
  double per_file_s = seconds_since(start);

  std::printf("office batch: %zu files %.2f s, per-file soffice %.1f s, %.2fx faster\n", docs.size(), batch_s,
              per_file_s, per_file_s / batch_s);
  return 0;
}
