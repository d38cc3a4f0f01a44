// /logo-image, /preview-index and /index-page-count against the real service, logos served
// by a local server.
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "assembly/report.h"
#include "platform/files.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The alpha of the top-left pixel of a PNG.
int corner_alpha(const std::string& png) {
  int w = 0, h = 0, n = 0;
  // The last argument asks for four channels, so byte 3 is an alpha even for a PNG without one,
  // which then reads 255. Bytes that cannot be decoded give a null pointer and the result -1, a
  // value no real alpha can have.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w,
                            &h, &n, 4),
      stbi_image_free);
  return pixels ? pixels.get()[3] : -1;
}

// Each test gets its own folder, service and fake desktop. The desktop records what it is asked to
// open, which is how the tests reach a preview: the answer itself carries no PDF.
class IndexRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_shared<FakeDesktop>();
    ts_.env().set_desktop(desktop_);
    ts_.env().pin_today(
        std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::June, std::chrono::day{15}});
    logo_ = dir_.path() / "logo.png";
    platform::write_file_atomic(logo_, logo_png(200, 100));
  }

  TestService::Answer logo_image(const std::string& query) { return ts_.get("/logo-image?" + query); }

  // The preview's PDF, read from the file the viewer was asked to open.
  std::string opened_preview() {
    // The list covers the whole test, so this works after exactly one preview. With none or
    // several, or with a file that cannot be read, the result is an empty string.
    const std::vector<std::string> opened = desktop_->opened();
    if (opened.size() != 1) return "";
    // rfind with start 0 can match at position 0 alone, so this tests for a prefix; the rest of
    // the name may vary.
    EXPECT_EQ(fs::path(opened[0]).filename().string().rfind("quillmark_index_preview_", 0), 0u) << opened[0];
    EXPECT_EQ(fs::path(opened[0]).extension(), ".pdf");
    std::optional<std::string> pdf = platform::read_file(opened[0]);
    return pdf ? *pdf : "";
  }

  TempDir dir_;
  TestService ts_;
  std::shared_ptr<FakeDesktop> desktop_;
  fs::path logo_;
};

std::string encoded(const fs::path& path) { return httplib::detail::encode_query_param(path.string()); }

TEST_F(IndexRoutes, LogoImageAnswers) {
  const fs::path text = dir_.path() / "notes.txt";
  platform::write_file_atomic(text, "not an image");
  // Both files hold plain text and differ in the kind their names claim: notes.txt is refused with
  // 404, while broken.png is answered with its bytes.
  const fs::path broken_png = dir_.path() / "broken.png";
  platform::write_file_atomic(broken_png, "not an image either");

  EXPECT_EQ(logo_image("path=").status, 404);
  EXPECT_EQ(logo_image("path=" + encoded(dir_.path() / "missing.png")).status, 404);
  EXPECT_EQ(logo_image("path=" + encoded(text)).status, 404) << "a text file is no logo";
  EXPECT_EQ(logo_image("path=" + encoded(dir_.path())).status, 404) << "a folder is no file";

  // A file of a logo kind that cannot be prepared goes out as it is.
  auto as_is = logo_image("path=" + encoded(broken_png));
  EXPECT_EQ(as_is.status, 200);
  EXPECT_EQ(as_is.text, "not an image either");

  auto client = ts_.client(false);
  auto prepared = client->Get("/logo-image?path=" + encoded(logo_));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->status, 200);
  EXPECT_EQ(prepared->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(corner_alpha(prepared->body), 0) << "the white background is knocked out";

  // A corner still opaque means that the knockout was off. The last value shows that capitals and
  // spaces around the word do not matter.
  for (const char* off : {"0", "false", " No "}) {
    auto kept = client->Get("/logo-image?knockout=" + httplib::detail::encode_query_param(off) +
                            "&path=" + encoded(logo_));
    ASSERT_TRUE(kept);
    EXPECT_EQ(corner_alpha(kept->body), 255) << off;
  }
  auto faded = client->Get("/logo-image?knockout=0&opacity=50&path=" + encoded(logo_));
  ASSERT_TRUE(faded);
  // Half of 255 is 127.5, and the fraction is dropped. The knockout is off here, since a corner
  // already at 0 would not show the fading.
  EXPECT_EQ(corner_alpha(faded->body), 127);
  // A parser that stops at the first wrong character would read 5 and give an alpha of about 12;
  // 255 shows that the whole value was turned down.
  auto not_whole = client->Get("/logo-image?knockout=0&opacity=5x&path=" + encoded(logo_));
  ASSERT_TRUE(not_whole);
  EXPECT_EQ(corner_alpha(not_whole->body), 255) << "an opacity that is no whole number means 100";
}

TEST_F(IndexRoutes, PreviewIndexDrawsTheSampleEntriesAndOpensThem) {
  // The placeholders take their values from report_period and the day pinned in SetUp, so the
  // title has to read Preview June 2026 whenever the test runs. The request names no documents;
  // the other expected texts are the preview's own sample entries.
  auto answer = ts_.post_json("/preview-index", {{"title_config", {{"lines", {"Preview {month} {year}"}}}},
                                                 {"report_period", "current_month"}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body, json({{"ok", true}}));
  const std::string pdf = opened_preview();
  ASSERT_FALSE(pdf.empty());
  const std::string text = pdf_page_texts(pdf).at(0);
  for (const char* expected :
       {"Preview June 2026", "A) CALL TO ORDER", "Meeting called to order by the Chair", "C) MINUTES",
        "Budget Vs Actual", "Investment Summary", "CONFIDENTIAL"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
  }
}

TEST_F(IndexRoutes, PreviewIndexWithoutSettingsDrawsThePlainTitle) {
  ASSERT_EQ(ts_.post_json("/preview-index", {{"title_config", json::object()}}).status, 200);
  const std::string text = pdf_page_texts(opened_preview()).at(0);
  EXPECT_NE(text.find("Board Report"), std::string::npos) << text;
  EXPECT_NE(text.find("Contents"), std::string::npos);
}

// The page's list as /generate takes it: agenda items with their texts, documents by id with
// their section headings. The count is the build's for the same items.
TEST_F(IndexRoutes, IndexPageCountCountsThePagesTheReportWillHave) {
  auto count = [&](const json& body) {
    auto answer = ts_.post_json("/index-page-count", body);
    EXPECT_EQ(answer.status, 200) << answer.text;
    return answer.body.value("index_pages", -1);
  };
  // n agenda items and two documents, as the page sends them and as the build reads them.
  auto page_items = [](int n) {
    json items = json::array();
    for (int i = 0; i < n; ++i) {
      std::string id = "g";
      id.append(std::to_string(i));
      items.push_back({{"type", "agenda"}, {"id", id}, {"name", "Item"}});
    }
    items.push_back({{"type", "document"}, {"id", "a"}});
    items.push_back({{"type", "document"}, {"id", "b"}});
    return items;
  };
  // Builds by hand the request that matches the page's list. item_order is an optional, so
  // emplace() must come before the pushes. The two default entries stand for the documents, and
  // the last field of each document is its heading, empty for none.
  auto build_count = [](int n, bool headings) {
    assembly::ReportRequest same;
    same.item_order.emplace();
    for (int i = 0; i < n; ++i) same.item_order->push_back({true, "Item", ""});
    same.item_order->push_back({});
    same.item_order->push_back({});
    same.documents = {{nullptr, "", "", headings ? "Finance" : ""},
                      {nullptr, "", "", headings ? "Governance" : ""}};
    return assembly::count_report_index_pages(same);
  };
  // The fewest agenda items with which the two headings' lines make a second index page.
  int n = 1;
  while (n < 60 && build_count(n, true) == build_count(n, false)) ++n;
  // At 60 the search gave up, and the comparisons below would no longer sit on a page boundary,
  // where two heading lines change the count.
  ASSERT_LT(n, 60);
  // g0 is an agenda item, so its entry is no document heading; the count must still equal a build
  // with two headings.
  const json headings = {{"a", "Finance"}, {"b", "Governance"}, {"g0", "not a document"}};
  EXPECT_EQ(count({{"item_order", page_items(n)}, {"section_headings", headings}}), build_count(n, true));
  EXPECT_EQ(count({{"item_order", page_items(n)}}), build_count(n, false));
  EXPECT_EQ(build_count(n, true), 2);
  // Without an index there are no index pages, while an empty request still has an index of one
  // page.
  EXPECT_EQ(count({{"item_order", page_items(n)}, {"no_index", true}}), 0);
  EXPECT_EQ(count(json::object()), 1);

  for (const json& bad : {json{{"item_order", "a"}}, json{{"section_headings", json::array()}}}) {
    EXPECT_EQ(ts_.post_json("/index-page-count", bad).status, 400) << bad;
  }
  // A title block the build could not read fails as that build would.
  EXPECT_EQ(ts_.post_json("/index-page-count", {{"title_config", "plain"}}).status, 500);
}

TEST_F(IndexRoutes, PreviewIndexFailsWithTheDrawingsMessageAndOpensNothing) {
  // The size is a text and not a number. The error has to name the key, and the desktop must not
  // be asked to open anything.
  auto answer = ts_.post_json("/preview-index", {{"title_config", {{"font_size", "large"}}}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.value("error", "").find("font_size"), std::string::npos) << answer.text;
  EXPECT_TRUE(desktop_->opened().empty());
}

TEST_F(IndexRoutes, PreviewIndexDownloadsALogoGivenAsAnAddress) {
  httplib::Server logos;
  const std::string png = logo_png(200, 100);
  logos.Get("/logo.png",
            [&](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
  const int port = logos.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { logos.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string address;
    bool drawn;
  };
  // A picture that is served, one the server answers with 404, and an address on port 1 instead of
  // the server's. All three previews must succeed; the last two have no logo.
  const Case cases[] = {
      {base + "/logo.png", true}, {base + "/missing.png", false}, {"HTTP://127.0.0.1:1/x.png", false}};
  for (const Case& c : cases) {
    auto answer = ts_.post_json(
        "/preview-index",
        {{"title_config", {{"lines", {"Board"}}, {"logo_path", c.address}, {"logo_pos", "center"}}}});
    ASSERT_EQ(answer.status, 200) << answer.text;
    // The list grows with each case, so the newest preview is the last entry; opened_preview()
    // would give an empty string from the second case on.
    const std::vector<std::string> opened = desktop_->opened();
    ASSERT_FALSE(opened.empty());
    QPDF pdf;
    std::optional<std::string> bytes = platform::read_file(opened.back());
    ASSERT_TRUE(bytes);
    // QPDF keeps reading from this buffer and makes no copy, so bytes must stay alive for as long
    // as page is used.
    pdf.processMemoryFile("preview", bytes->data(), bytes->size());
    QPDFPageObjectHelper page(pdf.getAllPages().at(0));
    EXPECT_EQ(!page.getImages().empty(), c.drawn) << c.address;
  }
  // stop() makes listen_after_bind() return; without it the join would wait forever.
  logos.stop();
  serving.join();
}

}  // namespace
}  // namespace quillmark::testing
