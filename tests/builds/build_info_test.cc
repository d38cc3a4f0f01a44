// Build identity on builds laid out in temporary folders: version order, stamps, the
// channel, newer builds, the update source and the build info record; then the stamp a
// real host writes at start and the routes.
#include <gtest/gtest.h>

#include <chrono>

#include "builds/build_info.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/url_handler.h"
#include "tests/support/host_world.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using builds::Identity;

// Removes an environment variable for the object's lifetime.
class ScopedUnset {
 public:
  // The old value is read from name_, since the parameter has been moved from, and it must be read
  // before unsetenv removes it.
  explicit ScopedUnset(std::string name) : name_(std::move(name)), old_(platform::env(name_.c_str())) {
    ::unsetenv(name_.c_str());
  }
  ~ScopedUnset() {
    // A variable that had no value before is left unset.
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  }

 private:
  // Must stay declared before old_: members are initialised in declaration order, and old_ is
  // looked up by name_.
  std::string name_;
  std::optional<std::string> old_;
};

// Compares number by number, so 1.2 is below 1.10. When one sequence is the start of the other,
// the longer one is higher: {1, 98} is below {1, 98, 0}. Swapping the arguments must flip the
// sign.
TEST(VersionOrder, DigitRunsCompareAsNumberSequences) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // The last pair holds a number too large for 64 bits; it must still compare as equal on both
  // sides so that the extra .1 decides.
  const Case ordered[] = {
      {"1.98", "1.98.0"},
      {"1.98.0", "1.98.10"},
      {"1.98.9", "1.98.10"},
      {"1.98.27", "1.98.28"},
      {"1.98.28", "1.99.0"},
      {"2.0.0", "2.1.0"},
      {"", "0.0"},
      {"1.2", "1.10"},
      {"99999999999999999999", "99999999999999999999.1"},
  };
  for (const Case& c : ordered) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    EXPECT_LT(builds::compare_versions(c.lower, c.higher), 0);
    EXPECT_GT(builds::compare_versions(c.higher, c.lower), 0);
  }
  // Only digits count: a leading "v" or a "-beta" suffix leaves the order unchanged, so a beta
  // equals its release.
  EXPECT_EQ(builds::compare_versions("v1.98.28", "1.98.28"), 0);
  EXPECT_EQ(builds::compare_versions("1.98.28-beta", "1.98.28"), 0);
  // A text without digits gives one zero, not an empty sequence.
  EXPECT_EQ(builds::_version_tuple("release"), std::vector<std::uint64_t>{0});
  // Repeated separators add no zeros between the numbers.
  EXPECT_EQ(builds::_version_tuple("1..98__28"), (std::vector<std::uint64_t>{1, 98, 28}));
  EXPECT_EQ(builds::_version_tuple("007.1"), (std::vector<std::uint64_t>{7, 1}));
}

TEST(VersionStamp, FirstLineTrimmedOrNothing) {
  TempDir dir;
  struct Case {
    const char* label;
    std::string content;
    std::optional<std::string> expected;
  };
  // The stamp is the first line that is not blank, without surrounding white space. Bytes that are
  // not UTF-8 void it altogether, even after a readable "1.99".
  const Case cases[] = {
      {"as written", "1.98.28\n", "1.98.28"},
      {"blank lines and blanks around", "\n\n  1.99.0  \r\n2.0.0\n", "1.99.0"},
      {"empty", "", std::nullopt},
      {"only white space", " \n\t\n", std::nullopt},
      {"not UTF-8", "1.99\xff\xfe", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    platform::write_file_atomic(dir.path() / "version.txt", c.content);
    EXPECT_EQ(builds::_read_version_stamp(dir.path()), c.expected);
  }
  EXPECT_EQ(builds::_read_version_stamp(dir.path() / "missing"), std::nullopt);
  // The file has to go first, because a directory cannot be created over it. A directory named
  // version.txt then reads as no stamp, just like a missing folder.
  fs::remove(dir.path() / "version.txt");
  fs::create_directories(dir.path() / "version.txt");
  EXPECT_EQ(builds::_read_version_stamp(dir.path()), std::nullopt);
}

// A machine with its own per-user folder, programs folder and XDG folders, and helpers
// to lay builds out on it.
class Builds : public ::testing::Test {
 protected:
  // Points the environment variables at folders below the temporary root, so builds and handlers
  // on the real machine stay out of the results. The "none" folder is not created by the fixture,
  // which leaves the system-wide XDG lists empty.
  Builds()
      : lad_("LOCALAPPDATA", (root() / "lad").string()),
        pf_("ProgramFiles", (root() / "pf").string()),
        xdg_config_("XDG_CONFIG_HOME", (root() / "xdg-config").string()),
        xdg_data_("XDG_DATA_HOME", (root() / "xdg-data").string()),
        xdg_dirs_("XDG_DATA_DIRS", (root() / "none").string()),
        xdg_config_dirs_("XDG_CONFIG_DIRS", (root() / "none").string()) {}

  const fs::path& root() const { return dir_.path(); }
  // The per-user install folder the code under test should derive from LOCALAPPDATA. It does not
  // exist until a test lays a build out there.
  fs::path install_dir() const { return root() / "lad" / "Programs" / "Quillmark"; }
  fs::path program_files_dir() const { return root() / "pf" / "Quillmark"; }

  // A build folder; `stamp` empty: no version.txt. Its executable is written
  // `age_seconds` before now.
  fs::path lay_out(const fs::path& dir, const std::string& stamp, bool with_exe = true,
                   double age_seconds = 60) {
    fs::create_directories(dir);
    // An empty stamp writes nothing but also removes nothing: a version.txt from an earlier layout
    // of the same folder survives.
    if (!stamp.empty()) platform::write_file_atomic(dir / "version.txt", stamp + "\n");
    if (with_exe) {
      platform::write_file_atomic(dir / "quillmark", "#!/bin/true\n");
      // Must follow the write, which sets the file's time to now.
      set_age(dir / "quillmark", age_seconds);
    }
    return dir;
  }

  static void set_age(const fs::path& file, double age_seconds) {
    // Works on the file clock itself, so no conversion between clocks is needed; the cast turns
    // fractional seconds into that clock's own tick.
    auto when = fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                       std::chrono::duration<double>(age_seconds));
    fs::last_write_time(file, when);
  }

  // The running build: a packaged one in `dir`, its executable a minute old.
  Identity self_in(const fs::path& dir, const std::string& stamp = "") {
    // With the default empty stamp the running build has no version.txt, and its version comes
    // from the program itself. Calling this again for a folder rewrites the executable and resets
    // its age to 60 seconds.
    lay_out(dir, stamp);
    Identity id;
    id.app_dir = dir;
    id.exe_path = dir / "quillmark";
    id.main_file = id.exe_path;
    id.frozen = true;
    return id;
  }

 private:
  // Declared before the environment members because their initialisers call root(), which reads
  // it.
  TempDir dir_;
  ScopedEnv lad_, pf_, xdg_config_, xdg_data_, xdg_dirs_, xdg_config_dirs_;
};

TEST_F(Builds, NewerStampInOwnFolderIsKeptAndReportedAsStaleProcess) {
  // The running version is 1.98.28, so the 1.99.0 stamp stands for files replaced underneath a
  // running host.
  Identity self = self_in(root() / "app", "1.99.0");
  builds::_ensure_version_stamp(self);
  EXPECT_EQ(platform::read_file(self.app_dir / "version.txt"), "1.99.0\n");
  auto newer = builds::_find_newer_build(self);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->path, self.app_dir);
  EXPECT_EQ(newer->version, "1.99.0");
  EXPECT_TRUE(newer->stale_process);
  EXPECT_EQ(
      newer->reason,
      "This host is still running v1.98.28; v1.99.0 is on disk. Restart the host to use the new build.");

  // An older or missing stamp is replaced by the running version.
  for (const char* old : {"1.98.27", "1.98"}) {
    // 1.98 counts as older than 1.98.28 because it is a shorter start of the same sequence.
    platform::write_file_atomic(self.app_dir / "version.txt", std::string(old) + "\n");
    builds::_ensure_version_stamp(self);
    EXPECT_EQ(platform::read_file(self.app_dir / "version.txt"), "1.98.28\n");
  }
  // The stamp now equals the running version, so the own folder is no longer reported.
  EXPECT_FALSE(builds::_find_newer_build(self));
}

TEST_F(Builds, HighestStampedCandidateWinsFirstFoundOnTies) {
  // The running build has no stamp of its own here, so only the two other folders can be reported.
  Identity self = self_in(root() / "app");
  lay_out(install_dir(), "2.0.0");
  lay_out(program_files_dir(), "2.1.0");
  auto newer = builds::_find_newer_build(self);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->path, program_files_dir());
  EXPECT_EQ(newer->version, "2.1.0");
  EXPECT_FALSE(newer->stale_process);
  EXPECT_EQ(newer->reason, "v2.1.0 is available at another location (this host is v1.98.28).");

  // Both candidates are now at 2.1.0. The install folder is looked at first, and an equal version
  // does not displace it.
  platform::write_file_atomic(install_dir() / "version.txt", "2.1.0\n");
  EXPECT_EQ(builds::_find_newer_build(self)->path, install_dir());
}

// Versions decide first and file times only break a tie. A candidate without a stamp is treated
// like one of the same version, while a lower version loses however new its file is.
TEST_F(Builds, SameVersionCountsAsNewerOnlyWhenItsExecutableIsMoreThanFiveSecondsNewer) {
  Identity self = self_in(root() / "app");
  struct Case {
    const char* label;
    std::string stamp;
    double age;  // the running executable is 60 s old
    bool newer;
  };
  const Case cases[] = {
      {"same version, 10 s newer", "1.98.28", 50, true},
      {"same version, 3 s newer", "1.98.28", 57, false},
      {"no stamp, 10 s newer", "", 50, true},
      {"older version, much newer", "1.98.27", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the stamp of the previous pass; otherwise the case without a stamp would still find
    // 1.98.28 from the case before it.
    fs::remove_all(program_files_dir());
    // The running executable was dated once before the loop, so an age of 57 gives a gap of 3
    // seconds plus the time the loop has taken so far. That must stay below the limit of 5.
    lay_out(program_files_dir(), c.stamp, true, c.age);
    auto newer = builds::_find_newer_build(self);
    ASSERT_EQ(newer.has_value(), c.newer);
    if (newer) {
      // A missing stamp is shown as "?" instead of an empty version.
      EXPECT_EQ(newer->version, c.stamp.empty() ? "?" : c.stamp);
      EXPECT_EQ(newer->reason,
                "A newer build exists on disk. Restart the host from that location to pick it up.");
    }
  }
}

TEST_F(Builds, CandidatesSkipOwnFolderRepeatsAndMissingFolders) {
  Identity self = self_in(program_files_dir());
  // Program Files is the running build's own folder and the install folder does not exist yet, so
  // nothing is left.
  EXPECT_TRUE(builds::_candidate_build_dirs(self).empty());
  lay_out(install_dir(), "1.0");
  self.developer_build_dir = install_dir() / "." / "";  // the same folder written differently
  // Path comparison goes by spelling, so this also checks that the plain form is the one kept and
  // not the "/./" form.
  EXPECT_EQ(builds::_candidate_build_dirs(self), std::vector<fs::path>{install_dir()});

  // A development run also looks at dist/Quillmark in its source tree.
  Identity dev = self;
  dev.frozen = false;
  // Moving the app folder to the source tree means Program Files is no longer the own folder, so
  // it joins the list. The expected order is also the order in which ties are settled.
  dev.app_dir = root() / "src";
  lay_out(dev.app_dir / "dist" / "Quillmark", "1.0");
  EXPECT_EQ(builds::_candidate_build_dirs(dev),
            (std::vector<fs::path>{install_dir(), program_files_dir(), dev.app_dir / "dist" / "Quillmark"}));
}

// Folders compare as stored paths do: Unicode letter case is ignored, not only ASCII.
TEST_F(Builds, ACandidateDifferingFromTheOwnFolderOnlyInLetterCaseIsTheOwnFolder) {
  // Overrides the fixture's value for this test. The upper-case letter is C3 84 and the lower-case
  // one C3 A4, so folding ASCII letters alone would treat the two folders as different.
  ScopedEnv pf("ProgramFiles", (root() / "\xc3\x84RZTE").string());  // ÄRZTE
  lay_out(root() / "\xc3\x84RZTE" / "Quillmark", "1.0");
  EXPECT_TRUE(builds::_candidate_build_dirs(self_in(root() / "\xc3\xa4rzte" / "QUILLMARK")).empty());
  // Run from elsewhere, the same folder is found, which shows that the empty list above came from
  // the name match and not from a missing folder.
  EXPECT_EQ(builds::_candidate_build_dirs(self_in(root() / "other")),
            std::vector<fs::path>{root() / "\xc3\x84RZTE" / "Quillmark"});
}

TEST_F(Builds, WithoutAnyPerUserFolderThereIsNoInstallFolder) {
  // All three have to go, since the fixture sets the first two and HOME could still lead to a
  // per-user folder.
  ScopedUnset lad("LOCALAPPDATA"), xdg("XDG_DATA_HOME"), home("HOME");
  Identity self = self_in(root() / "app");
  EXPECT_EQ(builds::_quillmark_install_dir(), fs::path());
  auto info = builds::_build_info(false, false, self);
  // A missing install folder is an empty string in the record, while its version is null.
  EXPECT_EQ(info["install_dir"], "");
  EXPECT_TRUE(info["install_version"].is_null());
  // The empty install path must not turn into a candidate.
  EXPECT_TRUE(builds::_candidate_build_dirs(self).empty());
}

TEST_F(Builds, ChannelFollowsTheFolder) {
  struct Case {
    fs::path dir;
    bool frozen;
    const char* channel;
    bool in_build_tree = false;
  };
  // "dist" needs both the folder name and its parent to match, and "package" needs the exact
  // folder, so a subfolder of it is portable. A run that is not frozen, or one in a build tree, is
  // "dev" wherever it lies.
  const Case cases[] = {
      {root() / "dist" / "Quillmark", true, "dist"},
      {root() / "Dist" / "QUILLMARK", true, "dist"},
      {install_dir(), true, "installed"},
      {program_files_dir(), true, "package"},
      // The package's folder is /opt/quillmark: the names compare without letter case.
      {program_files_dir().parent_path() / "quillmark", true, "package"},
      {program_files_dir() / "sub", true, "portable"},
      {root() / "usb" / "qm", true, "portable"},
      {root() / "dist" / "Quillmark", false, "dev"},
      {root() / "src" / "build" / "release" / "launcher", true, "dev", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.string());
    // self_in marks the build as frozen, so the case's own flags are set afterwards.
    Identity self = self_in(c.dir);
    self.frozen = c.frozen;
    self.in_build_tree = c.in_build_tree;
    EXPECT_EQ(builds::_build_channel(self), c.channel);
  }
}

TEST_F(Builds, UpdateSource) {
  // A packaged run from dist/Quillmark with nothing else around installs itself.
  Identity dist = self_in(root() / "dist" / "Quillmark");
  // Nothing is installed yet. The folder has no version.txt, so the source carries the running
  // version.
  auto source = builds::_best_update_source(dist);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, dist.app_dir);
  EXPECT_EQ(source->version, "1.98.28");
  EXPECT_EQ(builds::_build_channel(dist), "dist");

  // A portable run: a candidate newer than the installed build is the source...
  Identity portable = self_in(root() / "usb");
  // The portable build at 1.98.28 is higher than this 1.98.0, yet it does not offer its own
  // folder: the source must be another candidate.
  lay_out(install_dir(), "1.98.0", true, 600);
  EXPECT_FALSE(builds::_best_update_source(portable));
  lay_out(program_files_dir(), "1.98.28", true, 60);
  source = builds::_best_update_source(portable);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, program_files_dir());
  EXPECT_EQ(source->version, "1.98.28");
  // ...and so is one of at least the running version whose executable is newer...
  platform::write_file_atomic(install_dir() / "version.txt", "2.0\n");
  // The installed build now says 2.0, but its executable is 600 seconds old against 60 for Program
  // Files, and 1.98.28 is not below the running version. The newer file wins over the higher
  // stamp.
  EXPECT_EQ(builds::_best_update_source(portable)->path, program_files_dir());
  // ...but not an older build than the installed one that is not newer on disk either.
  set_age(install_dir() / "quillmark", 10);
  EXPECT_FALSE(builds::_best_update_source(portable));

  // A development run installs its own dist build whatever else there is.
  Identity dev = portable;
  dev.frozen = false;
  dev.app_dir = root() / "src";
  // No stamp is written, so the running version is reported for this build, and the installed 2.0
  // does not get in its way.
  lay_out(dev.app_dir / "dist" / "Quillmark", "");
  source = builds::_best_update_source(dev);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, dev.app_dir / "dist" / "Quillmark");
  EXPECT_EQ(source->version, "1.98.28");
}

// The installed executable comes before the Program Files one, and the running one is the last
// resort. Versions play no part: both laid-out builds are at 1.0, below the running version.
TEST_F(Builds, PreferredExecutable) {
  Identity self = self_in(root() / "app");
  EXPECT_EQ(builds::_preferred_exe_path(self), self.exe_path);
  lay_out(program_files_dir(), "1.0");
  EXPECT_EQ(builds::_preferred_exe_path(self), program_files_dir() / "quillmark");
  lay_out(install_dir(), "1.0");
  EXPECT_EQ(builds::_preferred_exe_path(self), install_dir() / "quillmark");
  fs::remove_all(install_dir());
  fs::remove_all(program_files_dir());
  // The running executable is a fallback only for a frozen build; a development run gets an empty
  // path.
  self.frozen = false;
  EXPECT_EQ(builds::_preferred_exe_path(self), fs::path());
}

TEST_F(Builds, BuildInfoMembersInOrder) {
  Identity self = self_in(root() / "app");
  // Lower in version and older on disk than the running build, so it is neither a newer build nor
  // an update source.
  lay_out(install_dir(), "1.98.20", true, 600);
  // The two flags are passed through as keep_host_alive and protocol_registered.
  auto info = builds::_build_info(true, false, self);
  std::vector<std::string> keys;
  // Walks the members in stored order. A JSON type that sorted its keys would put
  // can_update_install first and fail here.
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "path", "channel", "frozen", "updated", "newer_build",
                                            "keep_host_alive", "install_dir", "install_version",
                                            "protocol_registered", "update_source", "can_update_install",
                                            "exe_hint"}));
  EXPECT_EQ(info["version"], "1.98.28");
  EXPECT_EQ(info["path"], self.app_dir.string());
  EXPECT_EQ(info["channel"], "portable");
  EXPECT_EQ(info["frozen"], true);
  EXPECT_EQ(info["updated"], builds::month_year_of(self.exe_path));
  EXPECT_TRUE(info["newer_build"].is_null());
  EXPECT_EQ(info["keep_host_alive"], true);
  EXPECT_EQ(info["install_dir"], install_dir().string());
  EXPECT_EQ(info["install_version"], "1.98.20");
  EXPECT_EQ(info["protocol_registered"], false);
  EXPECT_TRUE(info["update_source"].is_null());
  EXPECT_EQ(info["can_update_install"], false);
  EXPECT_EQ(info["exe_hint"], (install_dir() / "quillmark").string());
}

TEST(BuildMonth, EnglishAbbreviationAndYear) {
  TempDir dir;
  const fs::path file = dir.path() / "f";
  platform::write_file_atomic(file, "x");
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so 2 is March. Noon in the middle of the month
  // keeps the date far from a month boundary.
  when.tm_year = 2026 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 15;
  when.tm_hour = 12;
  // Lets mktime work out whether daylight saving time applies.
  when.tm_isdst = -1;
  auto sys = std::chrono::system_clock::from_time_t(std::mktime(&when));
  // The file clock may have a different epoch from the system clock, so the time is converted and
  // not copied.
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(sys));
  EXPECT_EQ(builds::month_year_of(file), "Mar 2026");
  EXPECT_EQ(builds::month_year_of(dir.path() / "missing"), "");
}

// Builds the registration up step by step: the scheme counts as registered only once the default
// handler is named, its desktop entry exists and that entry has a command.
TEST_F(Builds, ProtocolRegisteredReadsTheDefaultSchemeHandler) {
  EXPECT_FALSE(platform::url_scheme_registered("quillmark"));
  fs::create_directories(root() / "xdg-config");
  fs::create_directories(root() / "xdg-data" / "applications");
  // The added association names another program, so reading the wrong section would look for
  // other.desktop.
  platform::write_file_atomic(root() / "xdg-config" / "mimeapps.list",
                              "[Added Associations]\nx-scheme-handler/quillmark=other.desktop;\n"
                              "[Default Applications]\nx-scheme-handler/quillmark=quillmark.desktop;\n");
  // Named as default but not there.
  EXPECT_FALSE(platform::url_scheme_registered("quillmark"));
  const fs::path entry = root() / "xdg-data" / "applications" / "quillmark.desktop";
  platform::write_file_atomic(entry,
                              "[Desktop Entry]\nType=Application\nExec=\n"
                              "MimeType=x-scheme-handler/quillmark;\n");
  // The entry exists and claims the scheme, but an empty Exec line starts nothing.
  EXPECT_FALSE(platform::url_scheme_registered("quillmark"));
  platform::write_file_atomic(entry,
                              "[Desktop Entry]\nType=Application\nExec=/opt/q/quillmark %u\n"
                              "MimeType=x-scheme-handler/quillmark;\n");
  EXPECT_TRUE(platform::url_scheme_registered("quillmark"));
  // The entry does not apply to a scheme it does not name.
  EXPECT_FALSE(platform::url_scheme_registered("other"));
}

TEST(HostPrefs, KeepHostAliveIsStoredAndAnswered) {
  TestService svc;
  const fs::path settings = svc.app_data() / "Quillmark" / "settings.json";
  // Sent as the number 1 but stored and answered as true: the value is taken by its truth, and the
  // empty string further down becomes false.
  auto answer = svc.post_json("/host-prefs", {{"keep_host_alive", 1}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  std::vector<std::string> keys;
  for (auto it = answer.body.begin(); it != answer.body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "keep_host_alive", "protocol_registered", "install_dir",
                                            "install_version", "update_source", "can_update_install",
                                            "exe_hint", "version", "path"}));
  EXPECT_EQ(answer.body["keep_host_alive"], true);
  // Read from disk, so the value is shown to be saved and not just echoed. The file exists by now
  // because of the post above.
  EXPECT_EQ(json::parse(*platform::read_file(settings))["keep_host_alive"], true);

  // A body without the member changes nothing.
  answer = svc.post_json("/host-prefs", {{"other", false}});
  EXPECT_EQ(answer.body["keep_host_alive"], true);
  // An unknown member is not copied into the settings file.
  EXPECT_FALSE(json::parse(*platform::read_file(settings)).contains("other"));
  answer = svc.post_json("/host-prefs", {{"keep_host_alive", ""}});
  EXPECT_EQ(answer.body["keep_host_alive"], false);
  // Both routes must report the stored value, not one remembered from an earlier request.
  EXPECT_EQ(svc.get("/host-prefs").body["keep_host_alive"], false);
  EXPECT_EQ(svc.get("/build-info").body["keep_host_alive"], false);
  // Without the secret nothing is stored.
  auto res = svc.client(false)->Post("/host-prefs", R"({"keep_host_alive": true})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(json::parse(*platform::read_file(settings))["keep_host_alive"], false);
}

// The real executable copied into a folder of its own, as a build folder would hold it.
TEST(BuildProcess, HostStampsItsFolderAtStartButKeepsANewerStamp) {
  HostWorld world;
  // The empty string stands for a folder without version.txt, the other for one that already holds
  // a higher version than the host.
  for (const std::string stamp : {"", "1.99.0"}) {
    SCOPED_TRACE("stamp [" + stamp + "]");
    const fs::path folder = world.root() / ("build" + stamp);
    fs::create_directories(folder);
    // The copy makes this folder the host's own, so the stamp is written here and not next to the
    // built executable.
    fs::copy_file(QUILLMARK_EXE, folder / "quillmark");
    if (!stamp.empty()) platform::write_file_atomic(folder / "version.txt", stamp + "\n");
    const int port = free_port();
    // Held in a variable for the rest of the pass while the requests below are made.
    auto host = world.start({"quillmark://reconnect?port=" + std::to_string(port) + "&force=1"},
                            folder / "quillmark");
    // Waits until the host answers before anything is read. On failure the host's output is shown,
    // and the pass stops before a request that could not succeed.
    ASSERT_TRUE(wait_serving(port)) << world.output();
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/build-info");
    ASSERT_TRUE(res);
    json info = json::parse(res->body);
    EXPECT_EQ(info["path"], folder.string());
    // Although the executable was built in a build tree, the copy is judged by the folder it runs
    // from.
    EXPECT_EQ(info["channel"], "portable");
    EXPECT_EQ(info["install_dir"], (world.root() / "lad" / "Programs" / "Quillmark").string());
    if (stamp.empty()) {
      // The host wrote its own version into the unstamped folder, and an equal stamp is not a
      // newer build.
      EXPECT_EQ(platform::read_file(folder / "version.txt"), "1.98.28\n");
      EXPECT_TRUE(info["newer_build"].is_null());
    } else {
      EXPECT_EQ(platform::read_file(folder / "version.txt"), "1.99.0\n");
      // The host kept the higher stamp and reports itself as out of date: 1.99.0 on disk against
      // the running 1.98.28.
      EXPECT_EQ(info["newer_build"]["stale_process"], true);
      EXPECT_EQ(info["newer_build"]["version"], "1.99.0");
    }
  }
}

}  // namespace
}  // namespace quillmark::testing
