/*
 * Checks first-time setup, the routes that store settings, and start-up, each against a real
 * service on temporary folders. A test either hands TestService a function that lays out files
 * before the service starts, or changes things through requests and the config object once it
 * runs. It then compares the answer with what is on disk and with data_paths(), which is empty
 * while no usable base folder is set. Whether "/" serves the setup page, compared with a fresh
 * rendering of it, shows which state the service believes it is in.
 */
#include <gtest/gtest.h>

#include "builds/version.h"
#include "platform/files.h"
#include "platform/json_file.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// Takes the folder rather than a TestService, because the prepare functions need the path before
// the service exists.
fs::path settings_in(const fs::path& app_data) { return app_data / "Quillmark" / "settings.json"; }

// Makes the parent folders first, since a prepare function writes before the service has created
// any of its own.
void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  platform::write_file_atomic(path, bytes);
}

void put_json(const fs::path& path, const json& value) { put_file(path, platform::json_file_text(value)); }

// If the file cannot be read, the result is a plain string. It equals no settings object, so a
// failed comparison prints the reason.
json settings(const TestService& ts) {
  return platform::read_json_file(settings_in(ts.app_data())).value_or(json("<no settings file>"));
}

// Equal to the text of "/" means the service is not set up; unequal, after a successful setup,
// means the main page.
std::string setup_page(TestService& ts) {
  return ts.service().render_template("setup.html", {{"version", builds::VERSION}});
}

TEST(SetupRoute, RefusesWhatIsNotAnExistingFolderAndChangesNothing) {
  TestService ts;
  TempDir dir;
  put_file(dir.path() / "plain.txt", "x");
  // No field, null, blanks, a file, a folder that does not exist, and two wrong types. The array
  // holds a valid folder, so only its type can be the reason for refusing it.
  const json bodies[] = {
      json::object(),
      {{"base_dir", nullptr}},
      {{"base_dir", ""}},
      {{"base_dir", "   "}},
      {{"base_dir", (dir.path() / "plain.txt").string()}},
      {{"base_dir", (dir.path() / "missing").string()}},
      {{"base_dir", 5}},
      {{"base_dir", json::array({dir.path().string()})}},
  };
  for (const auto& body : bodies) {
    auto answer = ts.post_json("/setup-complete", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.body, json({{"error", "Please select a valid directory."}})) << body;
  }
  EXPECT_FALSE(fs::exists(settings_in(ts.app_data())));
  EXPECT_EQ(ts.service().data_paths(), std::nullopt);
  // Only plain.txt is left in the folder, so the refused "missing" folder was not created on the
  // way.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(ts.get("/").text, setup_page(ts));
}

TEST(SetupRoute, RelativeAndHomeFoldersAreStoredAndAnsweredInFull) {
  TempDir dir;
  const fs::path home_dir = dir.path() / "home";
  // A relative folder is the home folder's, never the one of the folder the host was
  // started from (which holds a "board" too).
  fs::create_directories(dir.path() / "board");
  fs::create_directories(home_dir / "board");
  fs::create_directories(home_dir / "ann board");
  fs::create_directories(home_dir / "Documents" / "Board Reports");
  // The working folder and HOME are set before any service is built. Both objects are declared
  // after dir, so they are destroyed before it.
  ScopedWorkingFolder working(dir.path());
  ScopedEnv home("HOME", home_dir.string());
  // Each typed text with the path it must become. " ./board/ " loses its blanks, the dot and the
  // closing slash; "board/../board" collapses; "~/ann board" starts from HOME.
  struct Case {
    const char* typed;
    fs::path full;
  } cases[] = {
      {"board", home_dir / "board"},
      {" ./board/ ", home_dir / "board"},
      {"board/../board", home_dir / "board"},
      {"Documents/Board Reports", home_dir / "Documents" / "Board Reports"},
      {"~/ann board", home_dir / "ann board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new service for each case, so no base folder is carried over from the one before.
    TestService ts;
    auto answer = ts.post_json("/setup-complete", {{"base_dir", c.typed}});
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["default_publish_path"], (c.full / "Reports").string());
    EXPECT_EQ(settings(ts)["base_dir"], c.full.string());
    EXPECT_EQ(ts.service().data_paths()->BASE_DIR, c.full);

    // Setup has just stored the Reports folder as the publish path. Storing the typed folder over
    // it shows that this route resolves paths by the same rules.
    ASSERT_EQ(ts.post_json("/save-default-publish-path", {{"publish_path", c.typed}}).status, 200);
    EXPECT_EQ(settings(ts)["default_publish_path"], c.full.string());
  }
}

TEST(SettingRoutes, ASettingsFileWithAStrayCommaSurvivesTheNextWrite) {
  TempDir base;
  // The comma after true, just before the closing brace, is what makes this invalid JSON.
  const std::string broken =
      "{\n  \"base_dir\": \"" + base.path().string() + "\",\n  \"keep_host_alive\": true,\n}\n";
  TestService ts([&](const fs::path& app_data, const fs::path&) { put_file(settings_in(app_data), broken); });
  // Read as nothing, as any file that does not parse.
  EXPECT_EQ(ts.get("/").text, setup_page(ts));

  ::testing::internal::CaptureStdout();
  // Output is captured only from here on, with the service already up, so the log holds what this
  // write prints.
  ASSERT_EQ(ts.post_json("/save-default-report-period", {{"report_period", "prior_quarter"}}).status, 200);
  const std::string log = ::testing::internal::GetCapturedStdout();

  // The copy sits beside the settings file, under its full name with ".broken-" and today's date
  // added.
  const fs::path copy = settings_in(ts.app_data()).string() + ".broken-" + local_date_today();
  EXPECT_EQ(platform::read_file(copy).value_or("<no copy>"), broken);
  EXPECT_NE(log.find("[config] " + settings_in(ts.app_data()).string() +
                     " could not be read; it was kept as " + copy.string()),
            std::string::npos)
      << log;
  // The old values come back although the page was served as if there were none: the write
  // recovers what it can from the broken text and adds the new period to it.
  EXPECT_EQ(settings(ts), json({{"base_dir", base.path().string()},
                                {"keep_host_alive", true},
                                {"default_report_period", "prior_quarter"}}));
  // The settings hold the analysis service's key one day: the owner's alone.
  EXPECT_EQ(fs::status(settings_in(ts.app_data())).permissions() & fs::perms::mask, fs::perms(0600));
}

TEST(SetupRoute, TrimsMakesTheTreeAndReplacesTheDefaultPublishFolder) {
  TestService ts;
  TempDir dir;
  // Settings without a base folder: the service still counts as not set up, but these values are
  // there for setup to replace or keep.
  ts.service().config()._save_conf({{"default_publish_path", "/old/reports"}, {"last_folder", "/in"}});
  EXPECT_EQ(ts.get("/").text, setup_page(ts));

  auto answer = ts.post_json("/setup-complete", {{"base_dir", "  " + dir.path().string() + " \t"}});
  const std::string reports = (dir.path() / "Reports").string();
  ASSERT_EQ(answer.status, 200) << answer.text;
  // Compared as text, so the order of the fields and the spacing count too.
  EXPECT_EQ(answer.text, service::to_json_line(
                             {{"ok", true}, {"migrated", json::array()}, {"default_publish_path", reports}}));
  // Setup replaces the publish folder and adds the base folder, while last_folder, which it has no
  // business with, stays.
  EXPECT_EQ(
      settings(ts),
      json({{"default_publish_path", reports}, {"last_folder", "/in"}, {"base_dir", dir.path().string()}}));
  for (const char* sub : {"Reports", "Archive", "Sets", "Sets/saved_files"}) {
    EXPECT_TRUE(fs::is_directory(dir.path() / sub)) << sub;
  }
  // The sets file is created as an empty list, but the archive gets no index yet.
  EXPECT_EQ(platform::read_file(dir.path() / "Sets" / "report_sets.json"), "[]");
  EXPECT_FALSE(fs::exists(dir.path() / "Archive" / "index.json"));

  auto page = ts.get("/");
  // The main page now, carrying the new publish folder in an attribute.
  EXPECT_NE(page.text, setup_page(ts));
  EXPECT_NE(page.text.find("data-default-publish-path=\"" + reports + "\""), std::string::npos) << page.text;

  // The base folder goes away while the service runs: the setup page again.
  fs::remove_all(dir.path());
  EXPECT_EQ(ts.get("/").text, setup_page(ts));
}

TEST(SetupRoute, AnswersWithTheLinesOfWhatMoved) {
  TestService ts;
  TempDir dir;
  // Data lying in the application's own folder is what setup moves: two definitions, one archived
  // PDF, and one saved set with its deck. The answer reports one line for each kind.
  put_file(ts.app_dir() / "report_sets.json", R"([{"name": "Board"}, {"name": "Audit"}])");
  put_file(ts.app_dir() / "Archive" / "March.pdf", "%PDF");
  put_file(ts.app_dir() / "saved_files" / "Board" / "deck.pdf", "%PDF");
  auto answer = ts.post_json("/setup-complete", {{"base_dir", dir.path().string()}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body["migrated"],
            json({"2 report set definition(s)", "1 archive file(s)", "1 saved file set(s)"}));
  // Moved, not copied: even the emptied folders are gone.
  EXPECT_TRUE(fs::is_empty(ts.app_dir()));
}

TEST(SetupRoute, TreeThatCannotBeMadeIsAServerErrorThatKeepsTheSettings) {
  TestService ts;
  TempDir dir;
  // A plain file under this name keeps the Archive folder from being created, so setup fails
  // partway through the tree.
  put_file(dir.path() / "Archive", "a file where the archive folder belongs");
  ts.service().config()._save_conf({{"default_publish_path", "/old/reports"}});
  const json before = settings(ts);
  auto answer = ts.post_json("/setup-complete", {{"base_dir", dir.path().string()}});
  EXPECT_EQ(answer.status, 500);
  // The base folder must not be stored before the tree is complete. Otherwise the settings would
  // name a folder the service cannot use.
  EXPECT_EQ(settings(ts), before);
  EXPECT_EQ(ts.service().data_paths(), std::nullopt);
  EXPECT_EQ(ts.get("/").text, setup_page(ts));
}

// The page's file field accepts exactly the kinds an upload can add, in the dialog's order.
TEST(SetupRoute, TheMainPageAcceptsEverySupportedKindForUpload) {
  TestService ts;
  TempDir dir;
  ASSERT_EQ(ts.post_json("/setup-complete", {{"base_dir", dir.path().string()}}).status, 200);
  auto page = ts.get("/");
  ASSERT_EQ(page.status, 200);
  // The two literals join into one string. It includes the attribute's opening and closing quotes,
  // so an extra, dropped or reordered kind fails the check.
  EXPECT_NE(page.text.find(R"(accept=".pdf,.doc,.docx,.dot,.dotx,.rtf,.txt,.htm,.html,.mht,.mhtml,.odt,.xml,)"
                           R"(.xls,.xlsx,.xlt,.xltx,.csv,.ods")"),
            std::string::npos);
}

TEST(SettingRoutes, StoreTrimmedValuesWithTheirDefaults) {
  TestService ts;
  // Bodies are raw text, so an empty body and a bare null can be sent as well. An absent, null or
  // empty period becomes prior_month, and an absent path becomes an empty string. An unknown
  // period is stored as it is.
  struct Case {
    const char* route;
    std::string body;  // sent as is
    const char* key;
    json stored;
  } cases[] = {
      {"/save-default-report-period", R"({"report_period": ""})", "default_report_period", "prior_month"},
      {"/save-default-report-period", "{}", "default_report_period", "prior_month"},
      {"/save-default-report-period", R"({"report_period": null})", "default_report_period", "prior_month"},
      {"/save-default-report-period", R"({"report_period": "  prior_quarter "})", "default_report_period",
       "prior_quarter"},
      {"/save-default-report-period", R"({"report_period": "no_such_period"})", "default_report_period",
       "no_such_period"},
      {"/save-default-publish-path", R"({"publish_path": " /srv/board/out  "})", "default_publish_path",
       "/srv/board/out"},
      {"/save-default-publish-path", "", "default_publish_path", ""},
      {"/save-default-publish-path", "null", "default_publish_path", ""},
  };
  // One service takes all the cases in turn, each overwriting the last. The final period case
  // leaves no_such_period behind, which the checks after the loop rely on.
  for (const auto& c : cases) {
    // Sent as text/plain: the routes read the body as JSON whatever its declared type.
    auto res = ts.client()->Post(c.route, c.body, "text/plain");
    ASSERT_TRUE(res) << c.route << " " << c.body;
    EXPECT_EQ(res->status, 200) << c.route << " " << c.body;
    EXPECT_EQ(res->body, R"({"ok": true})") << c.route << " " << c.body;
    EXPECT_EQ(settings(ts)[c.key], c.stored) << c.route << " " << c.body;
  }
  EXPECT_EQ(ts.service().config()._resolve_report_period("default"), "no_such_period");

  // A number is refused rather than turned into text, and the stored period stays.
  auto bad = ts.post_json("/save-default-report-period", {{"report_period", 3}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(settings(ts)["default_report_period"], "no_such_period");
}

TEST(SettingRoutes, LastFolderIsWhatTheBrowseRouteRemembered) {
  TestService ts;
  // Before any folder is remembered the answer is an empty string, not null or an error.
  EXPECT_EQ(ts.get("/last-folder").text, R"({"last_folder": ""})");
  ts.service().config().set_last_folder("/home/ann/Board pack");
  EXPECT_EQ(ts.get("/last-folder").body, json({{"last_folder", "/home/ann/Board pack"}}));
}

TEST(SettingRoutes, FailedSettingsWriteIsAServerErrorAndKeepsTheFile) {
  TestService ts;
  // Gives the file content to lose. This has to come before the failure is armed, or this write
  // would be the one that fails.
  ts.service().config()._save_conf({{"default_report_period", "prior_quarter"}});
  const auto before = platform::read_file(settings_in(ts.app_data()));
  platform::testing::fail_next_write(settings_in(ts.app_data()), 5);
  EXPECT_EQ(ts.post_json("/save-default-report-period", {{"report_period", "current_month"}}).status, 500);
  // Compared byte for byte, so a partly written or reformatted file would show.
  EXPECT_EQ(platform::read_file(settings_in(ts.app_data())), before);
}

TEST(ServiceStartUp, SettingsNamingADeletedFolderShowTheSetupPage) {
  TestService ts([](const fs::path& app_data, const fs::path&) {
    // The folder "gone" is never created, so the settings are valid JSON that names nothing on
    // disk. The service must start all the same and answer with status 200.
    put_json(settings_in(app_data), {{"base_dir", (app_data / "gone").string()},
                                     {"default_publish_path", (app_data / "gone" / "Reports").string()}});
  });
  EXPECT_EQ(ts.service().data_paths(), std::nullopt);
  auto page = ts.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.text, setup_page(ts));
}

TEST(ServiceStartUp, CreatesTheSettingsFolder) {
  TestService ts;
  EXPECT_TRUE(fs::is_directory(ts.app_data() / "Quillmark"));
  // Starting creates the folder only; the file waits for the first setting to be stored.
  EXPECT_FALSE(fs::exists(settings_in(ts.app_data())));
}

TEST(ServiceStartUp, CompletesTheTreeRepairsTheSetsFileAndRepathsMovedSets) {
  TempDir base;
  // Filled in by the prepare function, where the application folder is first known, and declared
  // before the service because that function captures it by reference.
  std::string old_deck;
  TestService ts([&](const fs::path& app_data, const fs::path& app_dir) {
    put_json(settings_in(app_data), {{"base_dir", base.path().string()}});
    // The deck itself is never written, so the path is rewritten without the file having to exist.
    old_deck = (app_dir / "saved_files" / "Board_Q1" / "deck.pdf").string();
    put_file(base.path() / "Sets" / "report_sets.json",
             platform::json_file_text(
                 json::array({{{"name", "Q1"}, {"files", json::array({{{"path", old_deck}}})}}})));
    put_file(base.path() / "Archive" / "a.pdf", "%PDF");
  });
  auto paths = ts.service().data_paths();
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->BASE_DIR, base.path());
  // The prepared base folder has only Sets and Archive in it, so these two folders were added at
  // start-up.
  EXPECT_TRUE(fs::is_directory(paths->SAVED_FILES_DIR));
  EXPECT_TRUE(fs::is_directory(paths->REPORTS_DIR));
  // Only the part up to saved_files is replaced; Board_Q1/deck.pdf is kept below the new folder.
  EXPECT_EQ(platform::read_json_file(paths->SETS_FILE).value()[0]["files"][0]["path"],
            (paths->SAVED_FILES_DIR / "Board_Q1" / "deck.pdf").string());
  EXPECT_EQ(platform::read_file(base.path() / "Archive" / "a.pdf"), "%PDF");
  EXPECT_NE(ts.get("/").text, setup_page(ts));
}

TEST(ServiceStartUp, BrokenSetsFileBecomesAnEmptyList) {
  TempDir base;
  TestService ts([&](const fs::path& app_data, const fs::path&) {
    put_json(settings_in(app_data), {{"base_dir", base.path().string()}});
    // Cut off inside its first object, so it does not parse. The file is replaced during start-up,
    // before any request.
    put_file(base.path() / "Sets" / "report_sets.json", "[{\"name\": \"Q1\", ");
  });
  EXPECT_EQ(platform::read_file(base.path() / "Sets" / "report_sets.json"), "[]");
}

TEST(ServiceStartUp, TreeThatCannotBeMadeStopsTheService) {
  TempDir base;
  put_file(base.path() / "Reports", "a file where the reports folder belongs");
  auto prepare = [&](const fs::path& app_data, const fs::path&) {
    put_json(settings_in(app_data), {{"base_dir", base.path().string()}});
  };
  // The same obstacle that gives a 500 during setup throws from the constructor here. The object
  // needs its name: TestService(prepare); would declare a variable called prepare instead of
  // passing the function.
  EXPECT_THROW(TestService ts(prepare), std::exception);
}

}  // namespace
}  // namespace quillmark::testing
