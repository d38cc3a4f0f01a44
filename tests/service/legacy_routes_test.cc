// The older tool's sets through the service: the registry check, the picker and the import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/legacy_registry.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// Drives the routes for the older tool's data, and its registry text parser, with files the tests
// write and a scripted desktop. /check-legacy reads user.reg under WINEPREFIX afresh, so the file
// can change between requests without a restart. /browse-brs answers a path of the kind that
// /import-brs takes, together with the my_docs folder. The import goes from the .brs list to its
// .bre files and from there to the sources. An item that fails is still in the answer, marked as
// missing, but does not enter the session.
TEST(CheckLegacy, ReadsMyDocsFromTheWineHive) {
  TempDir prefix;
  ScopedEnv wine("WINEPREFIX", prefix.path().string());
  TestService ts;
  EXPECT_EQ(ts.get("/check-legacy").body, json({{"legacy", false}, {"my_docs", ""}}));
  // A decoy key with the same value name comes first and must not be picked. In the hive a doubled
  // backslash stands for one and a backslash before a quote for the quote alone; the outer spaces
  // are trimmed.
  platform::write_file_atomic(
      prefix.path() / "user.reg",
      "WINE REGISTRY Version 2\n\n"
      "[Software\\\\Other] 1\n\"MyDocs\"=\"wrong\"\n\n"
      "[Software\\\\VB and VBA Program Settings\\\\Tallowmere\\\\Settings] 1700000000\n"
      "#time=1d9\n\"MyDocs\"=\"  C:\\\\users\\\\me\\\\My \\\"Docs\\\"  \"\n");
  EXPECT_EQ(ts.get("/check-legacy").body,
            json({{"legacy", true}, {"my_docs", "C:\\users\\me\\My \"Docs\""}}));
  // The key alone makes legacy true. Here it has another letter case, no number after the bracket
  // and no values, so my_docs is empty.
  platform::write_file_atomic(prefix.path() / "user.reg",
                              "[software\\\\vb and vba program settings\\\\tallowmere\\\\settings]\n");
  EXPECT_EQ(ts.get("/check-legacy").body, json({{"legacy", true}, {"my_docs", ""}}));
}

TEST(RegistryHive, HostileTextIsSurvived) {
  // The texts break off inside a key, a name, an escape and a hex escape without digits. Only that
  // the call returns is tested; its result is left open.
  for (const std::string& text : {std::string("["), std::string("[a\n\"x"), std::string("[a]\n\"x\"=\"\\"),
                                  std::string("[a]\n\"v\"=\"\\x")}) {
    auto values = platform::registry_key_values(text, "a");
    (void)values;
  }
  // str(2): is a type prefix and not part of the value. \x41 becomes A, %HOME% is not expanded,
  // and asking for A finds [a].
  auto values = platform::registry_key_values("[a]\n\"v\"=str(2):\"%HOME%\\x41\"\n", "A");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->at("v"), "%HOME%A");
}

TEST(BrowseBrs, ShowsTheSetFilterAndAnswersThePath) {
  TestService ts;
  auto desktop = std::make_shared<FakeDesktop>();
  ts.env().set_desktop(desktop);
  // The doubled slash and the /./ step are there to show that the answered path is normalised.
  desktop->answer({platform::DialogOutcome::chosen, {"/home/me//old/./Q1.brs"}, ""});
  EXPECT_EQ(ts.post_json("/browse-brs", json::object()).body, json({{"path", "/home/me/old/Q1.brs"}}));
  auto calls = desktop->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "Select Legacy Board Report Set (.brs)");
  ASSERT_EQ(calls[0].filters.size(), 2u);
  EXPECT_EQ(calls[0].filters[0].label, "Board Report Set");
  EXPECT_EQ(calls[0].filters[0].patterns, "*.brs");
  desktop->answer({platform::DialogOutcome::cancelled, {}, ""});
  EXPECT_EQ(ts.post_json("/browse-brs", json::object()).body, json({{"cancelled", true}}));
}

TEST(ImportBrs, FillsTheSessionAndNamesWhatWentWrong) {
  TestService ts;
  ts.service().progress().set_publish_pause(std::chrono::milliseconds(0));
  TempDir dir;
  const fs::path pdf = dir.path() / "Minutes.pdf";
  platform::write_file_atomic(pdf, make_text_pdf(2, "Minutes"));
  platform::write_file_atomic(dir.path() / "broken.pdf", "not a pdf");
  // The third field names the source, and my_docs of the request takes the place of [My
  // Documents]. The line of B.bre has a full path and ends after that field, which is accepted
  // too.
  platform::write_file_atomic(dir.path() / "M.bre", "v,x,[My Documents]/Minutes.pdf,,,,All\n");
  platform::write_file_atomic(dir.path() / "B.bre", "v,x," + (dir.path() / "broken.pdf").string() + "\n");
  const fs::path brs = dir.path() / "Old Set.brs";
  // The first line is a header and yields no item. No.bre does not exist, so one of the three
  // items is good and two count in the warning.
  platform::write_file_atomic(brs, "h\nM.bre,Minutes\nB.bre,Broken\nNo.bre,Nothing\n");

  const std::string padded = std::string(" ").append(brs.string()).append(" ");
  auto answer = ts.post_json("/import-brs", {{"brs_path", padded}, {"my_docs", dir.path().string()}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body["set_name"], "Old Set");
  EXPECT_EQ(answer.body["title_config"], json::object());
  EXPECT_EQ(answer.body["warning"], "2 item(s) had issues during import.");
  const json uploaded = answer.body["uploaded"];
  ASSERT_EQ(uploaded.size(), 3u);
  EXPECT_EQ(uploaded[1]["missing"], true);
  EXPECT_THAT(uploaded[1].value("missing_reason", ""), ::testing::StartsWith("Conversion failed: "));
  const std::string token = answer.body["token"];
  auto session = ts.service().sessions().snapshot(token);
  ASSERT_TRUE(session);
  // Three items are answered, but only Minutes has a PDF to keep, so the session holds one record.
  ASSERT_EQ(session->size(), 1u);
  EXPECT_EQ((*session)[0].id, uploaded[0]["id"]);
  EXPECT_EQ((*session)[0].title, "Minutes");
  EXPECT_EQ(pdf_page_count(*(*session)[0].bytes), 2);
  auto progress = ts.service().progress().get(token);
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->done);

  for (const std::string& path : {std::string(""), (dir.path() / "none.brs").string()}) {
    auto missing = ts.post_json("/import-brs", {{"brs_path", path}});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, json({{"error", "File not found: " + path}}));
  }
  // A folder exists, so it passes the check for a missing file and fails at the reading, hence 500
  // and not 400.
  auto unreadable = ts.post_json("/import-brs", {{"brs_path", dir.path().string()}});
  EXPECT_EQ(unreadable.status, 500);
  EXPECT_THAT(unreadable.body.value("error", ""),
              ::testing::StartsWith("Cannot read " + dir.path().string() + ": "));
}

}  // namespace
}  // namespace quillmark::testing
