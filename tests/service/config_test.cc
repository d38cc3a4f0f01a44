/*
 * Checks Config against real folders: how settings are read, merged and saved, how the data paths
 * follow from the base folder, and how an old layout in the application folder moves under that
 * base. Most tests write a starting state, call Config and compare files and folders afterwards,
 * so an unexpected extra file fails them as surely as a lost one. The calls build on each other:
 * _init_paths sets the paths, _ensure_structure makes the tree there, and _migrate_old_data moves
 * old files into it. The loops often reuse one Config, so each round must put back the files it
 * depends on.
 */
#include "service/state/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/json_file.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using service::Config;

// Makes the parent folders first, so a test can name a deep path in a tree that does not exist
// yet.
void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  platform::write_file_atomic(path, bytes);
}

void put_json(const fs::path& path, const json& value) { put_file(path, platform::json_file_text(value)); }

// A file that cannot be read becomes a marker text, so a comparison fails with a readable message
// instead of an exception from an empty optional.
std::string file_text(const fs::path& path) { return platform::read_file(path).value_or("<missing>"); }

// The parentheses make the fallback a JSON string, which equals none of the arrays the tests
// expect, so an unreadable file cannot pass for an empty list.
json file_json(const fs::path& path) { return platform::read_json_file(path).value_or(json("<unreadable>")); }

// Every file under `root` with its bytes, and every folder (as "name/"), to show that a
// step changed nothing it should not.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The directory iterator would throw on a missing root. An empty map lets a test take a snapshot
  // before the folder exists.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      // The trailing slash keeps a folder apart from an empty file, which would otherwise both map
      // to an empty text. MovesOldFoldersWithoutOverwriting relies on it to filter folders out.
      out[rel + "/"] = "";
    } else {
      out[rel] = file_text(entry.path());
    }
  }
  return out;
}

// A settings file, an application folder with room for an old layout, and a base folder.
class ConfigTest : public ::testing::Test {
 protected:
  // app_dir() is called while members are still being initialized. That works because it reads
  // only root_, which is already built at that point. The settings folder is not made here;
  // put_file makes it when a test needs a settings file.
  ConfigTest() : config_(root_.path() / "appdata" / "Quillmark" / "settings.json", app_dir()) {
    fs::create_directories(app_dir());
    fs::create_directories(base());
  }
  fs::path app_dir() const { return root_.path() / "app"; }
  fs::path base() const { return root_.path() / "base"; }
  const fs::path& conf_file() const { return config_.CONF_FILE(); }
  // Throws std::bad_optional_access while no base folder is set, so a test has to call _init_paths
  // or complete_setup before it.
  service::DataPaths paths() const { return config_.data_paths().value(); }

  // Paths, tree and migration, printed lines captured.
  std::vector<std::string> setup_and_migrate(std::string* printed = nullptr) {
    // The order matters: the tree is made at the paths set here, and the migration then merges
    // into the sets file that _ensure_structure made or left in place. Output capture starts only
    // after both, so the printed text comes from the migration alone.
    config_._init_paths(base());
    config_._ensure_structure();
    ::testing::internal::CaptureStdout();
    auto lines = config_._migrate_old_data();
    std::string out = ::testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return lines;
  }

  // Must stay declared before config_: members are built in declaration order, and the paths given
  // to config_ are taken from root_. It is also destroyed last, so the folder outlives the Config
  // that points into it.
  TempDir root_;
  Config config_;
};

// The development flag wins over a per-user folder that is set: the third case has both and still
// expects the file directly in the application folder, without the Quillmark level.
TEST(ConfigFile, PlacedInTheQuillmarkFolderOrTheApplicationFolder) {
  TempDir dir;
  const fs::path app = dir.path() / "app";
  struct Case {
    const char* name;
    const char* local_app_data;
    const char* development;
    fs::path expected;
  } cases[] = {
      {"packaged", "/users/ann/AppData/Local", "", "/users/ann/AppData/Local/Quillmark/settings.json"},
      {"no per-user folder", "", "", app / "Quillmark" / "settings.json"},
      {"development run", "/users/ann/AppData/Local", "1", app / "settings.json"},
  };
  for (const auto& c : cases) {
    ScopedEnv local("LOCALAPPDATA", c.local_app_data);
    // XDG_DATA_HOME and HOME are blanked as well, so values from the machine running the test
    // cannot decide the expected path.
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", "");
    ScopedEnv dev("QUILLMARK_DEVELOPMENT", c.development);
    EXPECT_EQ(Config::default_conf_file(app), c.expected) << c.name;
  }
}

TEST_F(ConfigTest, UnusableSettingsFilesReadAsEmpty) {
  struct Case {
    const char* name;
    // No value means that the file is absent, which differs from the last case, where it exists
    // with zero bytes.
    std::optional<std::string> bytes;
  } cases[] = {
      {"missing", std::nullopt},
      {"not JSON", "base_dir = /x"},
      {"a list", "[{\"base_dir\": \"/\"}]"},
      {"a text", "\"/\""},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The error_code form does not throw, and in the first round there is no file to remove.
    fs::remove(conf_file(), ec);
    if (c.bytes) put_file(conf_file(), *c.bytes);
    // A list and a text are valid JSON but no object, so they count as unusable too. The getters
    // below then give their own defaults: no base folder, empty paths and "prior_month".
    EXPECT_EQ(config_._load_conf(), json::object()) << c.name;
    EXPECT_EQ(config_._get_base_dir(), std::nullopt) << c.name;
    EXPECT_EQ(config_._default_publish_path(), "") << c.name;
    EXPECT_EQ(config_._default_report_period(), "prior_month") << c.name;
    EXPECT_EQ(config_.get_last_folder(), "") << c.name;
  }
}

// The stored value is checked against the disk when it is read. Blanks alone, a plain file, a path
// that does not exist and a number all give no base folder, while spaces and a tab around a good
// path are stripped.
TEST_F(ConfigTest, BaseFolderIsTrimmedAndMustStillExist) {
  put_file(root_.path() / "plain.txt", "x");
  struct Case {
    json stored;
    std::optional<std::string> expected;
  } cases[] = {
      {"  " + base().string() + "\t", base().string()},
      {base().string(), base().string()},
      {"   ", std::nullopt},
      {(root_.path() / "plain.txt").string(), std::nullopt},
      {(root_.path() / "deleted").string(), std::nullopt},
      {42, std::nullopt},
  };
  for (const auto& c : cases) {
    put_json(conf_file(), {{"base_dir", c.stored}});
    EXPECT_EQ(config_._get_base_dir(), c.expected) << c.stored;
  }
}

TEST_F(ConfigTest, SaveKeepsOtherKeysInTheirOrder) {
  // The saved keys are merged into the file: "base_dir" changes its value between its two
  // neighbours, and the new "last_folder" goes to the end. The comparison is on the file's text,
  // not on parsed values.
  put_file(conf_file(), R"({"zeta": 1, "base_dir": "/old", "keep_host_alive": true})");
  config_._save_conf({{"base_dir", "/new"}, {"last_folder", "/in"}});
  EXPECT_EQ(file_text(conf_file()),
            platform::json_file_text(json::parse(
                R"({"zeta": 1, "base_dir": "/new", "keep_host_alive": true, "last_folder": "/in"})")));
  config_.set_last_folder("/docs/\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(config_.get_last_folder(), "/docs/\xc3\xa9t\xc3\xa9");
  EXPECT_NE(file_text(conf_file()).find("\\u00e9t\\u00e9"), std::string::npos);
}

TEST_F(ConfigTest, ResolvesDefaultReportPeriodFromTheSettings) {
  struct Case {
    const char* stored;  // nullptr: no default saved
    const char* key;
    const char* expected;
  } cases[] = {
      {nullptr, "default", "prior_month"},
      {nullptr, "", "prior_month"},
      {"prior_quarter", "default", "prior_quarter"},
      {"prior_quarter", "", "prior_quarter"},
      {"prior_quarter", "current_month", "current_month"},
      {"prior_quarter", "no_such_key", "no_such_key"},
      {"prior_quarter", "Default", "Default"},
  };
  // Only "default" and the empty key are looked up in the settings, and they give "prior_month"
  // when nothing is saved. Other keys come back unchanged, even an unknown one, and the match
  // minds letter case: "Default" is returned as it is.
  for (const auto& c : cases) {
    put_json(conf_file(), c.stored ? json{{"default_report_period", c.stored}} : json::object());
    EXPECT_EQ(config_._resolve_report_period(c.key), c.expected) << c.stored << " / " << c.key;
  }
}

TEST(ConcurrentSettings, SixteenWritersOfTheirOwnKeysAllKeepTheirLastValue) {
  // In memory where the machine has it: the test is about ordering, and 1600 flushes to a
  // real disk take seconds.
  std::error_code ec;
  // Optional, so that the variable is changed only where /dev/shm exists, yet stays set until the
  // test ends. It has to be filled before the TempDir below is built, because TMPDIR is meant to
  // decide where that folder goes.
  std::optional<ScopedEnv> in_memory;
  if (fs::is_directory("/dev/shm", ec)) in_memory.emplace("TMPDIR", "/dev/shm");
  TempDir dir;
  Config config(dir.path() / "settings.json", dir.path());
  constexpr int THREADS = 16;
  constexpr int WRITES = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop changes it while the threads run. config is shared
    // by reference and outlives them through the joins below.
    threads.emplace_back([&config, t] {
      // Each call saves one key and must keep the other fifteen threads' keys. Reading and writing
      // the file therefore have to be one step: a merge into a stale copy would drop another
      // thread's key or bring back its older value.
      for (int i = 0; i < WRITES; ++i) config._save_conf({{"key_" + std::to_string(t), i}});
    });
  }
  for (auto& thread : threads) thread.join();
  json conf = config._load_conf();
  // The count catches a key that was lost altogether. The loop after it catches one that fell back
  // to an earlier value, since each thread's last write is 99.
  ASSERT_EQ(conf.size(), size_t{THREADS}) << conf;
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(conf["key_" + std::to_string(t)], WRITES - 1) << t;
}

TEST_F(ConfigTest, FailedSettingsWriteReachesTheCallerAndKeepsTheOldFile) {
  put_json(conf_file(), {{"base_dir", base().string()}, {"last_folder", "/in"}});
  const std::string before = file_text(conf_file());
  // Armed only after the starting file is written; set earlier, it would make put_json fail
  // instead of the save under test.
  platform::testing::fail_next_write(conf_file(), 10);
  EXPECT_THROW(config_.set_last_folder("/elsewhere"), std::runtime_error);
  EXPECT_EQ(file_text(conf_file()), before);
  // Read back through Config, to show that the value of the failed save is not returned from
  // memory either.
  EXPECT_EQ(config_.get_last_folder(), "/in");
}

TEST_F(ConfigTest, DataPathsComeFromTheBaseFolderAlone) {
  // The fixture has made the base folder on disk, but Config knows no paths until _init_paths is
  // called.
  EXPECT_EQ(config_.data_paths(), std::nullopt);
  EXPECT_FALSE(config_.has_base_folder());
  config_._init_paths(base());
  auto p = paths();
  EXPECT_EQ(p.BASE_DIR, base());
  EXPECT_EQ(p.REPORTS_DIR, base() / "Reports");
  EXPECT_EQ(p.ARCHIVE_DIR, base() / "Archive");
  EXPECT_EQ(p.ARCHIVE_INDEX, base() / "Archive" / "index.json");
  EXPECT_EQ(p.SETS_FILE, base() / "Sets" / "report_sets.json");
  EXPECT_EQ(p.SAVED_FILES_DIR, base() / "Sets" / "saved_files");
  // _init_paths only works out names. The folders appear with _ensure_structure, so paths can be
  // set for a base whose tree does not exist yet.
  EXPECT_TRUE(tree(base()).empty()) << "no disk access";
  EXPECT_TRUE(config_.has_base_folder());
}

// Valid JSON stays byte for byte, even an object where a list belongs. Text that does not parse is
// replaced by what can be recovered from it, or by an empty list, and the damaged bytes are kept
// under a dated name.
TEST_F(ConfigTest, EnsureStructureLeavesAnExistingTreeAloneButABrokenSetsFile) {
  struct Case {
    const char* name;
    std::optional<std::string> sets_file;  // nothing: no sets file yet
    std::string expected_sets_file;
  } cases[] = {
      {"new tree", std::nullopt, "[]"},
      {"a list", "[{\"name\": \"Board\"}]", "[{\"name\": \"Board\"}]"},
      {"an object is left alone", "{\"name\": \"Board\"}", "{\"name\": \"Board\"}"},
      {"not JSON", "[{\"name\": ", "[]"},
      {"not UTF-8", "[\"\xff\"]", "[]"},
      {"empty", "", "[]"},
      {"a stray comma: what can be read stays", "[{\"name\": \"Board\"},]",
       platform::json_file_text(json::array({{{"name", "Board"}}}))},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path b = dir.path() / "board";
    // Without a sets file the folder b does not exist at all, so this case also covers making the
    // whole tree from nothing.
    if (c.sets_file) {
      put_file(b / "Reports" / "March.pdf", "%PDF report");
      put_file(b / "Archive" / "index.json", "[{\"file\": \"a.pdf\"}]");
      put_file(b / "Sets" / "saved_files" / "Board_Q1" / "deck.pdf", "%PDF deck");
      put_file(b / "Sets" / "report_sets.json", *c.sets_file);
    }
    // The expectation starts from a snapshot, so the report, the archive index and the saved deck
    // must survive unchanged. Only the four folders and the sets file are laid over it, which
    // changes nothing where they already exist.
    auto expected = tree(b);
    expected["Reports/"] = expected["Archive/"] = expected["Sets/"] = expected["Sets/saved_files/"] = "";
    expected["Sets/report_sets.json"] = c.expected_sets_file;
    // A damaged sets file is kept beside the repaired one.
    if (c.sets_file && !json::accept(*c.sets_file)) {
      expected["Sets/report_sets.json.broken-" + local_date_today()] = *c.sets_file;
    }

    config_._init_paths(b);
    config_._ensure_structure();
    EXPECT_EQ(tree(b), expected) << c.name;
  }
}

TEST_F(ConfigTest, EnsureStructureFailsWhenTheTreeCannotBeMade) {
  // A plain file with the folder's name makes creating the folder fail. The failure must reach the
  // caller, and the file in the way must not be replaced.
  put_file(base() / "Sets", "a file where the sets folder belongs");
  config_._init_paths(base());
  EXPECT_THROW(config_._ensure_structure(), std::exception);
  EXPECT_EQ(file_text(base() / "Sets"), "a file where the sets folder belongs");
}

// An old set is added only if no set of that name, ignoring case, is there already. In "added and
// sorted", 7 is dropped as no object and "ALPHA" as a repeat of "Alpha", which leaves three to
// add. The result is sorted by name without regard to case, with the nameless set first.
TEST_F(ConfigTest, MigratesOldSetsByCaseInsensitiveName) {
  struct Case {
    const char* name;
    const char* old_sets;
    const char* current_sets;
    std::vector<std::string> lines;
    const char* expected_sets;
    // The old file goes away once its sets are dealt with, even if none were added. It stays when
    // the merge fails, so its definitions are not lost.
    bool old_file_stays;
    // Only the start of the output, because the text of a parse or type error may follow it.
    const char* printed;
  } cases[] = {
      {"Finance is FINANCE",
       R"([{"name": "Finance", "files": [1]}])",
       R"([{"name": "FINANCE"}])",
       {},
       R"([{"name": "FINANCE"}])",
       false,
       ""},
      {"added and sorted",
       R"([{"name": "beta"}, 7, {"name": "Alpha"}, {"name": "ALPHA"}, {"files": []}])",
       R"([{"name": "Gamma"}, {"name": "alpha2"}])",
       {"3 report set definition(s)"},
       R"([{"files": []}, {"name": "Alpha"}, {"name": "alpha2"}, {"name": "beta"}, {"name": "Gamma"}])",
       false,
       ""},
      {"not a list", R"({"name": "Board"})", "[]", {}, "[]", false, ""},
      {"empty list", "[]", R"([{"name": "Board"}])", {}, R"([{"name": "Board"}])", false, ""},
      {"old file broken", R"([{"name": )", "[]", {}, "[]", true, "[migrate] report_sets.json: "},
      {"current set without name",
       R"([{"name": "Board"}])",
       R"([{"title": "x"}])",
       {},
       R"([{"title": "x"}])",
       true,
       "[migrate] report_sets.json: a saved set has no 'name'\n"},
      {"current sets file an object",
       R"([{"name": "Board"}])",
       R"({"name": "x"})",
       {},
       R"({"name": "x"})",
       true,
       "[migrate] report_sets.json: "},
  };
  for (const auto& c : cases) {
    put_file(app_dir() / "report_sets.json", c.old_sets);
    // Written before the setup, so _ensure_structure finds valid JSON and leaves it alone; that is
    // how the object in the last case reaches the migration.
    put_file(base() / "Sets" / "report_sets.json", c.current_sets);
    std::string printed;
    EXPECT_EQ(setup_and_migrate(&printed), c.lines) << c.name;
    EXPECT_EQ(file_json(paths().SETS_FILE), json::parse(c.expected_sets)) << c.name;
    EXPECT_EQ(fs::exists(app_dir() / "report_sets.json"), c.old_file_stays) << c.name;
    EXPECT_EQ(printed.substr(0, std::string(c.printed).size()), c.printed) << c.name;
    // An empty prefix matches any output, so the check above proves nothing for the quiet cases.
    // This one demands that they print nothing at all.
    EXPECT_EQ(printed.empty(), std::string(c.printed).empty()) << c.name << ": " << printed;
  }
}

TEST_F(ConfigTest, MigratedSetsFileIsWrittenInTheFileForm) {
  put_file(app_dir() / "report_sets.json", "[{\"name\": \"R\xc3\xa9sultats\"}]");
  EXPECT_EQ(setup_and_migrate(), std::vector<std::string>{"1 report set definition(s)"});
  // The form is two-space indentation, ASCII escapes for other characters and no newline at the
  // end.
  EXPECT_EQ(file_text(paths().SETS_FILE), "[\n  {\n    \"name\": \"R\\u00e9sultats\"\n  }\n]");
}

TEST_F(ConfigTest, MovesOldFoldersWithoutOverwriting) {
  struct Case {
    const char* name;
    // Keys are relative paths and values are file contents, the same form tree() returns, so the
    // expected maps can be compared with it directly.
    std::map<std::string, std::string> old_files;  // under the application folder
    std::map<std::string, std::string> new_files;  // already under the base folder
    std::vector<std::string> lines;
    // A name already taken under the base folder keeps its old file here, and the folder around it
    // stays too. With a.pdf and index.json taken, only c.pdf moves and the line says 1. A folder
    // that has been emptied is removed, so the first case expects nothing left.
    std::map<std::string, std::string> app_after;   // what stays in the application folder
    std::map<std::string, std::string> base_after;  // files (not folders) under the base folder
  } cases[] = {
      {"archive moves whole",
       {{"Archive/a.pdf", "A"}, {"Archive/index.json", "[]"}, {"Archive/2025/b.pdf", "B"}},
       {},
       {"3 archive file(s)"},
       {},
       {{"Archive/a.pdf", "A"},
        {"Archive/index.json", "[]"},
        {"Archive/2025/b.pdf", "B"},
        {"Sets/report_sets.json", "[]"}}},
      {"archive name already taken",
       {{"Archive/a.pdf", "old A"}, {"Archive/index.json", "[1]"}, {"Archive/c.pdf", "C"}},
       {{"Archive/a.pdf", "new A"}, {"Archive/index.json", "[2]"}},
       {"1 archive file(s)"},
       {{"Archive/", ""}, {"Archive/a.pdf", "old A"}, {"Archive/index.json", "[1]"}},
       {{"Archive/a.pdf", "new A"},
        {"Archive/index.json", "[2]"},
        {"Archive/c.pdf", "C"},
        {"Sets/report_sets.json", "[]"}}},
      {"plain file in saved_files stays",
       {{"saved_files/Board_Q1/deck.pdf", "D"}, {"saved_files/notes.txt", "N"}},
       {},
       {"1 saved file set(s)"},
       {{"saved_files/", ""}, {"saved_files/notes.txt", "N"}},
       {{"Sets/saved_files/Board_Q1/deck.pdf", "D"}, {"Sets/report_sets.json", "[]"}}},
      {"set folder name already taken",
       {{"saved_files/Board_Q1/deck.pdf", "old"}, {"saved_files/Board_Q2/deck.pdf", "Q2"}},
       {{"Sets/saved_files/Board_Q1/deck.pdf", "new"}},
       {"1 saved file set(s)"},
       {{"saved_files/", ""}, {"saved_files/Board_Q1/", ""}, {"saved_files/Board_Q1/deck.pdf", "old"}},
       {{"Sets/saved_files/Board_Q1/deck.pdf", "new"},
        {"Sets/saved_files/Board_Q2/deck.pdf", "Q2"},
        {"Sets/report_sets.json", "[]"}}},
      {"all three kinds, in order",
       {{"report_sets.json", R"([{"name": "Board"}])"},
        {"Archive/a.pdf", "A"},
        {"saved_files/Board/x.pdf", "X"}},
       {},
       {"1 report set definition(s)", "1 archive file(s)", "1 saved file set(s)"},
       {},
       {{"Archive/a.pdf", "A"},
        {"Sets/saved_files/Board/x.pdf", "X"},
        {"Sets/report_sets.json", platform::json_file_text(json::parse(R"([{"name": "Board"}])"))}}},
      {"nothing old", {}, {}, {}, {}, {{"Sets/report_sets.json", "[]"}}},
  };
  for (const auto& c : cases) {
    // New folders and a new Config for each case, because files left behind by one case would
    // change the counts of the next.
    TempDir dir;
    Config config(dir.path() / "settings.json", dir.path() / "app");
    fs::create_directories(dir.path() / "app");
    for (const auto& [rel, bytes] : c.old_files) put_file(dir.path() / "app" / rel, bytes);
    for (const auto& [rel, bytes] : c.new_files) put_file(dir.path() / "base" / rel, bytes);
    config._init_paths(dir.path() / "base");
    config._ensure_structure();
    // The lines come in a fixed order, sets then archive then saved files, and a kind with nothing
    // moved has no line.
    EXPECT_EQ(config._migrate_old_data(), c.lines) << c.name;
    EXPECT_EQ(tree(dir.path() / "app"), c.app_after) << c.name;
    auto base_files = tree(dir.path() / "base");
    // The tree always contains the made folders, which base_after does not list. Their keys end in
    // a slash, so they can be dropped here.
    std::erase_if(base_files, [](const auto& entry) { return entry.first.back() == '/'; });
    EXPECT_EQ(base_files, c.base_after) << c.name;
  }
}

TEST(OldLayoutMove, CrossesFileSystemsKeepingModificationTimes) {
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no second file system";
  // Built before TMPDIR changes, so the base stays in the usual temporary folder while the
  // application folder goes to /dev/shm. A plain rename fails between two file systems, so the
  // move has to copy and then delete.
  TempDir base;
  // Optional, so that it can be built inside the block where TMPDIR is changed and still live
  // until the end of the test.
  std::optional<TempDir> app;
  {
    ScopedEnv in_memory("TMPDIR", "/dev/shm");
    app.emplace();
  }
  const fs::path deck = app->path() / "saved_files" / "Board_Q1" / "deck.pdf";
  put_file(deck, "%PDF deck");
  put_file(app->path() / "Archive" / "a.pdf", "%PDF a");
  // Ten days back, so a copy that took the current time could not match by chance.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(240);
  fs::last_write_time(deck, old_time);
  fs::last_write_time(app->path() / "Archive" / "a.pdf", old_time);

  Config config(base.path() / "settings.json", app->path());
  config._init_paths(base.path());
  config._ensure_structure();
  EXPECT_EQ(config._migrate_old_data(),
            (std::vector<std::string>{"1 archive file(s)", "1 saved file set(s)"}));
  const fs::path moved_deck = base.path() / "Sets" / "saved_files" / "Board_Q1" / "deck.pdf";
  EXPECT_EQ(file_text(moved_deck), "%PDF deck");
  EXPECT_EQ(fs::last_write_time(moved_deck), old_time);
  EXPECT_EQ(fs::last_write_time(base.path() / "Archive" / "a.pdf"), old_time);
  // Both source folders must be gone as well, not just the files in them.
  EXPECT_TRUE(tree(app->path()).empty());
}

// Only paths inside the old folder change. Letter case and the kind of slash are ignored in the
// match, and the part after the folder keeps its case and gets forward slashes.
TEST_F(ConfigTest, RewritesSetPathsUnderTheOldSavedFilesFolder) {
  const std::string old_root = (app_dir() / "saved_files").string();
  std::string upper = old_root;
  // toupper takes an int that must fit an unsigned char, and a plain char may be negative for
  // bytes above 127, hence the cast.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string backslashed = old_root;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // Begins with the same characters as the old folder but is a different one, so a bare prefix
  // test would wrongly change it. The match has to end at a separator.
  const std::string sibling = (app_dir() / "saved_files2" / "Board_Q1" / "deck.pdf").string();

  // Besides the paths to change, the list holds entries that must pass through unharmed: an empty
  // path, one elsewhere and an item that is no object. The logo path in title_config is covered by
  // the rewrite too.
  json sets = json::array({
      {{"name", "Board"},
       {"files", json::array({{{"path", upper + "/Board_Q1/deck.pdf"}, {"title", "Deck"}},
                              {{"path", backslashed + "\\Board_Q1\\minutes.pdf"}},
                              {{"path", sibling}},
                              {{"path", ""}},
                              {{"path", "/elsewhere/budget.xlsx"}},
                              "not an object"})},
       {"title_config", {{"logo_path", old_root + "/Board_Q1/logo.png"}, {"title_lines", json::array()}}}},
      {{"name", "Other"}, {"files", json::array()}},
  });
  config_._init_paths(base());
  config_._ensure_structure();
  platform::write_json_file(paths().SETS_FILE, sets);

  ::testing::internal::CaptureStdout();
  config_._rewrite_set_paths(app_dir() / "saved_files");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[migrate] Updated file paths in " + paths().SETS_FILE.string() + "\n");

  const std::string saved = paths().SAVED_FILES_DIR.string();
  // Starts as a copy and changes just three values, so the text comparison also proves that the
  // rest of the file came through unaltered.
  json expected = sets;
  expected[0]["files"][0]["path"] = saved + "/Board_Q1/deck.pdf";
  expected[0]["files"][1]["path"] = saved + "/Board_Q1/minutes.pdf";
  expected[0]["title_config"]["logo_path"] = saved + "/Board_Q1/logo.png";
  EXPECT_EQ(file_text(paths().SETS_FILE), platform::json_file_text(expected));

  // Nothing left to re-path: the file is not rewritten and nothing is printed.
  ::testing::internal::CaptureStdout();
  // The paths now lie under the new saved files folder and no longer match the old one, so a
  // second run finds no work.
  config_._rewrite_set_paths(app_dir() / "saved_files");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ConfigTest, RewriteLeavesAnUnusableSetsFileAsItWas) {
  // _ensure_structure is left out on purpose: it would create or repair the very sets file these
  // cases need absent or broken.
  config_._init_paths(base());
  struct Case {
    std::optional<std::string> sets_file;
    const char* printed;
  } cases[] = {
      {std::nullopt, ""},
      {"[{\"files\": ", "[migrate] _rewrite_set_paths: "},
      {"{\"files\": []}", "[migrate] _rewrite_set_paths: "},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(paths().SETS_FILE, ec);
    if (c.sets_file) put_file(paths().SETS_FILE, *c.sets_file);
    ::testing::internal::CaptureStdout();
    config_._rewrite_set_paths(app_dir() / "saved_files");
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.substr(0, std::string(c.printed).size()), c.printed);
    EXPECT_EQ(printed.empty(), std::string(c.printed).empty()) << printed;
    // Both sides are optionals, so the first case checks that no file was created, and the others
    // that the bytes did not change.
    EXPECT_EQ(platform::read_file(paths().SETS_FILE), c.sets_file);
  }
}

TEST_F(ConfigTest, MigrationRepathsMovedSetFolders) {
  // The set stores the full old location of its deck. Once the folder has moved, that path would
  // lead nowhere unless the migration also updated the merged sets file.
  const std::string old_path = (app_dir() / "saved_files" / "Board_Q1" / "deck.pdf").string();
  put_file(old_path, "%PDF deck");
  put_file(app_dir() / "report_sets.json",
           platform::json_file_text(
               json::array({{{"name", "Board Q1"}, {"files", json::array({{{"path", old_path}}})}}})));
  EXPECT_EQ(setup_and_migrate(),
            (std::vector<std::string>{"1 report set definition(s)", "1 saved file set(s)"}));
  const fs::path moved = paths().SAVED_FILES_DIR / "Board_Q1" / "deck.pdf";
  EXPECT_EQ(file_json(paths().SETS_FILE)[0]["files"][0]["path"], moved.string());
  EXPECT_EQ(file_text(moved), "%PDF deck");
}

TEST_F(ConfigTest, SetupRepointsAndRestoresThePathsWhenTheTreeCannotBeMade) {
  put_json(conf_file(), {{"default_publish_path", "/elsewhere"}, {"zeta", 1}});
  EXPECT_TRUE(config_.complete_setup(base().string()).empty());
  // A publish path saved earlier is replaced by the new base's Reports folder, while an unrelated
  // key such as "zeta" stays.
  EXPECT_EQ(config_._load_conf(),
            json::parse(R"({"default_publish_path": ")" + (base() / "Reports").string() +
                        R"(", "zeta": 1, "base_dir": ")" + base().string() + R"("})"));

  const fs::path blocked = root_.path() / "blocked";
  put_file(blocked / "Reports", "a file where the reports folder belongs");
  const std::string settings_before = file_text(conf_file());
  EXPECT_THROW(config_.complete_setup(blocked.string()), std::exception);
  // The second setup fails while making the tree, and Config must point at the first base again.
  // Otherwise later calls would work in a half-made folder that the settings file does not name.
  EXPECT_EQ(paths().BASE_DIR, base());
  EXPECT_EQ(file_text(conf_file()), settings_before);
}

}  // namespace
}  // namespace quillmark::testing
