// Office conversion: 10 documents (5 .docx of 3-10 pages, 5 .xlsx of 2-4 sheets) added in
// one /browse through the real service (one Office batch), against one `soffice --headless
// --convert-to pdf` per file; then a report of the 10 generated twice, the second
// generation (sources unchanged) timed against the same report of the converted PDFs; then
// the 10 saved as a set, loaded into a new session and generated from it, counting
// LibreOffice starts from the load on and timing against the same PDF-only report.
// Prints the "office batch: …", "unchanged regeneration: …" and "loaded set regeneration: …"
// lines.
//
// Usage: office_bench WORK_DIR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <algorithm>

#include "platform/office.h"
#include "platform/process.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_office.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/test_service.h"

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
      sheets.push_back({"Sheet" + std::to_string(s + 1), "Value " + std::to_string(s), false,
                        "1+" + std::to_string(s), std::to_string(s + 1)});
    }
    out.push_back(dir / ("book" + std::to_string(i) + ".xlsx"));
    testing::write_bytes(out.back(), testing::make_xlsx(sheets));
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A real service whose file dialog answers the given files and whose Office counts its
// starts.
struct BenchService {
  explicit BenchService(std::shared_ptr<platform::Office> office)
      : office(std::make_shared<testing::CountingOffice>(std::move(office))) {
    service.env().set_office(this->office);
    service.env().set_desktop(desktop);
    service.service().progress().set_publish_pause(std::chrono::milliseconds(0));
  }
  // Adds the files to a new session through /browse; answers its token.
  std::string browse(const std::vector<fs::path>& files) {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.string());
    desktop->answer({platform::DialogOutcome::chosen, paths, ""});
    auto answer = service.post_json("/browse", testing::json::object());
    if (answer.status != 200 || !answer.body["errors"].empty()) {
      std::cerr << "browse failed: " << answer.text << "\n";
      std::exit(1);
    }
    return answer.body["token"];
  }
  testing::json post(const std::string& route, const testing::json& body) {
    auto answer = service.post_json(route, body);
    if (answer.status != 200) {
      std::cerr << route << " failed: " << answer.text << "\n";
      std::exit(1);
    }
    return answer.body;
  }
  double generate(const std::string& token) {
    auto start = std::chrono::steady_clock::now();
    auto answer = service.post_json("/generate", {{"token", token}});
    if (answer.status != 200) {
      std::cerr << "generate failed: " << answer.text << "\n";
      std::exit(1);
    }
    return seconds_since(start);
  }

  std::shared_ptr<testing::FakeDesktop> desktop = std::make_shared<testing::FakeDesktop>();
  std::shared_ptr<testing::CountingOffice> office;
  testing::TestService service;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  BenchService bench(office);
  auto docs = make_documents(work / "batch");
  auto start = std::chrono::steady_clock::now();
  const std::string office_session = bench.browse(docs);
  double batch_s = seconds_since(start);

  // The same report from the converted PDFs, as a user who converted them would have it.
  std::vector<fs::path> pdfs;
  fs::create_directories(work / "pdfs");
  const auto converted = bench.service.service().sessions().snapshot(office_session).value();
  for (const auto& record : converted) {
    pdfs.push_back(work / "pdfs" / (fs::path(record.name).stem().string() + ".pdf"));
    testing::write_bytes(pdfs.back(), *record.bytes);
  }
  const std::string pdf_session = bench.browse(pdfs);

  bench.generate(office_session);  // the first generation
  bench.generate(pdf_session);
  const int starts_before = bench.office->starts;
  std::vector<double> office_runs, pdf_runs;
  for (int run = 0; run < 7; ++run) {
    office_runs.push_back(bench.generate(office_session));
    pdf_runs.push_back(bench.generate(pdf_session));
  }
  const int regeneration_starts = bench.office->starts - starts_before;

  // The same 10 as a saved set, loaded into a new session: its conversions come from the set.
  fs::create_directories(work / "data");
  bench.post("/setup-complete", {{"base_dir", (work / "data").string()}});
  bench.post("/save-set", {{"token", office_session}, {"name", "Office bench"}});
  const int starts_before_load = bench.office->starts;
  const testing::json loaded = bench.post("/load-set", {{"name", "Office bench"}});
  if (loaded["uploaded"].size() != docs.size() || loaded.contains("warning")) {
    std::cerr << "the set did not load whole: " << loaded.dump() << "\n";
    return 1;
  }
  // A generation takes tens of milliseconds, archiving and publishing included: more runs,
  // in alternating order, so that a busy machine weighs on both sides alike.
  std::vector<double> loaded_runs, pdf_again;
  for (int run = 0; run < 15; ++run) {
    if (run % 2 == 0) loaded_runs.push_back(bench.generate(loaded["token"]));
    pdf_again.push_back(bench.generate(pdf_session));
    if (run % 2 == 1) loaded_runs.push_back(bench.generate(loaded["token"]));
  }
  const int loaded_starts = bench.office->starts - starts_before_load;

  docs = make_documents(work / "per_file");
  fs::path profile = work / "soffice_profile";
  fs::remove_all(profile);
  auto soffice = [&](const fs::path& doc) {
    return platform::run_process(
        {"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--convert-to", "pdf",
         "--outdir", (work / "per_file_out").string(), doc.string()},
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
  std::printf("unchanged regeneration: %d LibreOffice starts, %.2fx the PDF-only report\n",
              regeneration_starts, median(office_runs) / median(pdf_runs));
  std::printf("loaded set regeneration: %d LibreOffice starts, %.2fx the PDF-only report\n", loaded_starts,
              median(loaded_runs) / median(pdf_again));
  return 0;
}
