// Acting on builds: the desktop entry and mimeapps.list that register the quillmark://
// handler, the copy of a build into the install folder, the deferred install script run
// by the real shell, and then the routes on real hosts copied into build folders of a
// world of their own.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>

#include "builds/updates.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/url_handler.h"
#include "tests/support/fake_processes.h"
#include "tests/support/host_world.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// What /bin/sh makes of a text: the words it splits it into, one a line.
std::string shell_words(const std::string& command_line) {
  // The text is pasted into the script unquoted, so the shell does the splitting. printf repeats
  // its format for each argument, so a text read as two words would print two lines where one is
  // expected.
  auto run = platform::run_process({"/bin/sh", "-c", "printf '%s\\n' " + command_line}, PATIENCE);
  // A function that returns a value cannot use the ASSERT macros, which return nothing from where
  // they stand. A failed run is noted here and the caller still gets whatever was printed.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// An awkward folder name: a blank, a percent sign, a single quote and a shell variable.
const std::string AWKWARD = "50% O'Brien $HOME";

// Each text goes out quoted and must come back unchanged with one newline added. The text with a
// line break prints two lines and still passes, because the comparison is with the whole output:
// line, break, then the closing newline.
TEST(ShellQuote, EveryTextIsOneLiteralWord) {
  for (const std::string& text :
       {std::string("plain"), AWKWARD, std::string("it's 'quoted'"),
        std::string("$(touch /tmp/x) `id` \\ \" ; & | * ?"), std::string(""), std::string("line\nbreak")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shell_words(builds::shell_quote(text)), text + "\n");
  }
}

// Two layers of escaping meet here. Inside double quotes the argument needs a backslash before a
// dollar sign, a double quote, a backtick or a backslash, and the entry file then doubles each of
// those backslashes. So $HOME is written with two backslashes in front, and a single backslash in
// a path becomes four. A percent sign is doubled whether or not the argument is quoted, since a
// single one would start a field code.
TEST(DesktopEntry, ExecArgumentIsEscapedForTheDesktopEntryFormat) {
  struct Case {
    std::string path;
    std::string written;
  };
  // The expected texts with quotes are raw strings, so they show the exact characters of the file.
  // The paths are ordinary literals, where a backslash before a quote belongs to C++ and not to
  // the path. Blank, tilde, semicolon, quotes, dollar, backslash and backtick bring on the
  // quoting; percent, equals, comma, plus and at sign do not.
  const Case cases[] = {
      // Plain paths stay unquoted: Debian 12's xdg-open cannot run a quoted program.
      {"/opt/quillmark/quillmark", "/opt/quillmark/quillmark"},
      {"/x/50%/quillmark", "/x/50%%/quillmark"},
      {"/x/a=b,c+d@e/q", "/x/a=b,c+d@e/q"},
      {"/home/a b/quillmark", R"("/home/a b/quillmark")"},
      {"/x/~ann/q", R"("/x/~ann/q")"},
      {"/x/semi;colon/q", R"("/x/semi;colon/q")"},
      {"/x/50% O'Brien $HOME/quillmark", R"("/x/50%% O'Brien \\$HOME/quillmark")"},
      {"/x/say \"hi\"/q", R"("/x/say \\"hi\\"/q")"},
      {"/x/back\\slash/q", R"("/x/back\\\\slash/q")"},
      {"/x/tick`/q", R"("/x/tick\\`/q")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::desktop_exec_argument(c.path), c.written);
  }
  // The members are filled by position, so a change in their order in UrlHandler would silently
  // move these strings to other fields. The blank in the path forces the quoted form of the Exec
  // line checked below.
  platform::UrlHandler handler{"quillmark", "quillmark.desktop", "Quillmark", "/a b/quillmark", {}};
  const std::string entry = platform::url_handler_entry(handler);
  // The search text runs to the line's end, which pins %u outside the quotes and with one percent
  // sign. Were the doubling applied to the whole line instead of the path alone, it would read %%u
  // and no link would be passed.
  EXPECT_NE(entry.find("Exec=\"/a b/quillmark\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quillmark;\n"), std::string::npos);
  EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
}

// Results are compared as whole texts, so a lost comment, blank line or foreign group shows up as
// a failure. The cases fix where the line goes: a new group comes at the end after a blank line, a
// new key comes after the last key of its group and before the blank line, and an existing key is
// replaced where it stands. The line ending follows the file, as the CRLF case shows.
TEST(DesktopEntry, DefaultApplicationEditKeepsEveryOtherLine) {
  const std::string mime = "x-scheme-handler/quillmark";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"no file", "", "[Default Applications]\nx-scheme-handler/quillmark=quillmark.desktop;\n"},
      {"another group only", "[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/quillmark=quillmark.desktop;\n"},
      {"other defaults",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added "
       "Associations]\ntext/plain=gedit.desktop;\n",
       "# mine\n[Default "
       "Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quillmark=quillmark.desktop;\n\n"
       "[Added Associations]\ntext/plain=gedit.desktop;\n"},
      {"an older handler",
       "[Default Applications]\nx-scheme-handler/quillmark=old.desktop\ntext/html=firefox.desktop\n",
       "[Default Applications]\nx-scheme-handler/quillmark=quillmark.desktop;\ntext/html=firefox.desktop\n"},
      {"CRLF lines", "[Default Applications]\r\ntext/html=firefox.desktop\r\n",
       "[Default "
       "Applications]\r\ntext/html=firefox.desktop\r\nx-scheme-handler/quillmark=quillmark.desktop;\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::with_default_application(c.before, mime, "quillmark.desktop"), c.after);
  }
}

// XDG folders of a test's own for registrations made in this process.
struct XdgWorld {
  // This must stay the first member. Members are built in the order they are declared and the four
  // variables below take their values from this path; they are destroyed in reverse, so the folder
  // outlives them.
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  // Nothing here creates the folder "none", and both search lists point to it. Handlers registered
  // on the machine that runs the tests therefore cannot make a scheme look registered.
  ScopedEnv dirs{"XDG_CONFIG_DIRS", (dir.path() / "none").string()};
  ScopedEnv data_dirs{"XDG_DATA_DIRS", (dir.path() / "none").string()};
  // Gives the path only. A test that wants a list to exist beforehand has to create the parent
  // folder itself.
  fs::path mimeapps() const { return dir.path() / "config" / "mimeapps.list"; }
  fs::path entry() const { return dir.path() / "data" / "applications" / "quillmark.desktop"; }
};

// Both ways of registering have to leave the same result on disk. Each pass builds a fresh
// XdgWorld, so the second cannot pass on what the first one wrote.
TEST(Registration, WithAndWithoutXdgMimeTheHandlerBecomesTheDefault) {
  for (const std::string program : {"", "xdg-mime"}) {
    SCOPED_TRACE("xdg-mime program [" + program + "]");
    XdgWorld xdg;
    ScopedEnv xdg_mime("QUILLMARK_XDG_MIME", program);
    fs::create_directories(xdg.mimeapps().parent_path());
    platform::write_file_atomic(xdg.mimeapps(), "[Default Applications]\ntext/html=firefox.desktop\n");
    // The executable sits in the awkwardly named folder, so its Exec line needs quoting, a doubled
    // percent sign and an escaped dollar sign together.
    const fs::path exe = xdg.dir.path() / AWKWARD / "quillmark";
    fs::create_directories(exe.parent_path());
    platform::write_file_atomic(exe, "#!/bin/sh\n");
    auto handlers = platform::make_xdg_url_handlers();
    // This must be false first: otherwise the true answer after registering could come from a
    // registration that was already there.
    EXPECT_FALSE(builds::_protocol_registered(*handlers));

    EXPECT_EQ(builds::_register_quillmark_protocol(*handlers, exe), exe);
    EXPECT_TRUE(builds::_protocol_registered(*handlers));
    const std::string list = platform::read_file(xdg.mimeapps()).value_or("");
    EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos) << list;
    // The search text stops before any closing semicolon, so the entry counts with or without one;
    // the two ways of registering need not agree on that.
    EXPECT_NE(list.find("x-scheme-handler/quillmark=quillmark.desktop"), std::string::npos) << list;
    const std::string entry = platform::read_file(xdg.entry()).value_or("");
    EXPECT_NE(entry.find("Exec=" + platform::desktop_exec_argument(exe.string()) + " %u"), std::string::npos)
        << entry;

    // The inner catch checks the message and then throws again, because EXPECT_THROW has to see
    // the exception itself to check its type. Without the second throw the macro would report that
    // nothing was thrown.
    EXPECT_THROW(
        try {
          builds::_register_quillmark_protocol(*handlers, xdg.dir.path() / "missing" / "quillmark");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "No Quillmark.exe found to register.");
          throw;
        },
        std::runtime_error);
  }
}

// What the desktop really does with the registration: Debian's xdg-open, asked to open a
// quillmark:// link, starts the registered program with the link as its argument.
TEST(Registration, XdgOpenRunsTheRegisteredProgramWithTheLink) {
  XdgWorld xdg;
  ScopedEnv xdg_mime("QUILLMARK_XDG_MIME", "xdg-mime");
  // xdg-open without a desktop of its own opens links only where a display is named.
  ScopedEnv display("DISPLAY", ":quillmark-test-no-display");
  const fs::path got = xdg.dir.path() / "got.txt";
  const fs::path exe = xdg.dir.path() / "bin" / "quillmark";
  fs::create_directories(exe.parent_path());
  platform::write_file_atomic(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + got.string() + "'\n");
  // The file is started as a program, so it needs the right to execute and not just to be read.
  fs::permissions(exe, fs::perms::owner_all);
  auto handlers = platform::make_xdg_url_handlers();
  builds::_register_quillmark_protocol(*handlers, exe);
  EXPECT_TRUE(builds::_protocol_registered(*handlers));

  // The ampersand matters: a shell given this link unquoted would end the command there and run it
  // without force=1. The comparison at the end needs the link in one piece.
  const std::string link = "quillmark://reconnect?port=19850&force=1";
  const platform::ProcessResult run = platform::run_process({"xdg-open", link}, std::chrono::seconds(20));
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // xdg-open may return before the program it started has done its work, so its exit code alone
  // does not show that the link arrived. The wait is bounded at ten seconds; if no file has come
  // by then, the comparison below shows "<not run>" as the reason.
  for (auto start = std::chrono::steady_clock::now();
       !fs::exists(got) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(platform::read_file(got).value_or("<not run>"), link + "\n");
}

// An installed package's menu entry names the scheme in its MimeType line and no one chose
// it: the desktop still sends the links to it, so it is registered.
TEST(Registration, ThePackagesOwnEntryCountsAsRegistered) {
  for (const std::string program : {"", "xdg-mime"}) {
    SCOPED_TRACE("xdg-mime program [" + program + "]");
    XdgWorld xdg;
    ScopedEnv xdg_mime("QUILLMARK_XDG_MIME", program);
    const fs::path share = xdg.dir.path() / "usr-share" / "applications";
    // This covers the variable of the same name set by XdgWorld, so it has to come after it. The
    // value is the parent folder because desktop entries are looked for in an "applications"
    // folder below each listed data folder.
    ScopedEnv data_dirs("XDG_DATA_DIRS", share.parent_path().string());
    auto handlers = platform::make_xdg_url_handlers();
    // Asked before the package's files exist, so the answer after writing them can only come from
    // them.
    EXPECT_FALSE(builds::_protocol_registered(*handlers));
    fs::create_directories(share);
    platform::write_file_atomic(share / "quillmark-app.desktop",
                                "[Desktop Entry]\nType=Application\nName=Quillmark\n"
                                "Exec=/opt/quillmark/quillmark %u\nMimeType=x-scheme-handler/quillmark;\n");
    // As update-desktop-database leaves it after the package is installed.
    platform::write_file_atomic(share / "mimeinfo.cache",
                                "[MIME Cache]\nx-scheme-handler/quillmark=quillmark-app.desktop;\n");
    // The package's file is quillmark-app.desktop and not the quillmark.desktop that this program
    // writes, so the answer has to rest on the scheme and not on one file name. No mimeapps.list
    // exists in this world either.
    EXPECT_TRUE(platform::url_scheme_registered("quillmark"));
  }
}

// Turns a refusal into a text that can be compared. A call that throws nothing gives an empty
// string, so a comparison with a real message fails too when the call wrongly succeeds.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Three refusals come first, and they must leave no install folder behind. After them a copy goes
// over an existing install, and last comes a copy from a source without a stamp.
TEST(CopyBuild, RefusesWhatIsNoBuildAndCopiesTheRest) {
  TempDir dir;
  const fs::path source = dir.path() / "src";
  const fs::path install = dir.path() / "Programs" / "Quillmark";
  fs::create_directories(source / "brand" / "js");
  platform::write_file_atomic(source / "quillmark", "new executable");
  // An unusual mode, 0740, so that a copy which just took the default rights of a new file would
  // be noticed below.
  fs::permissions(source / "quillmark", fs::perms::owner_all | fs::perms::group_read);
  platform::write_file_atomic(source / "brand" / "js" / "app.js", "new js");
  platform::write_file_atomic(source / "version.txt", "2.1.0\n");
  // Thirty days back is far from the moment of copying, so the check of the copied file's time
  // fails if the copy is stamped with the present time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(source / "brand" / "js" / "app.js", old_time);

  platform::write_file_atomic(dir.path() / "a-file", "x");
  fs::create_directories(dir.path() / "no-exe");
  EXPECT_EQ(message_of([&] { builds::_copy_quillmark_build(dir.path() / "a-file", install); }),
            "Source build not found: " + (dir.path() / "a-file").string());
  EXPECT_EQ(message_of([&] { builds::_copy_quillmark_build(dir.path() / "no-exe", install); }),
            "Quillmark.exe missing in " + (dir.path() / "no-exe").string());
  // The same folder spelled another way, with "/./" at the end. Comparing the two paths as plain
  // text would miss it and the build would be copied onto itself.
  EXPECT_EQ(message_of([&] { builds::_copy_quillmark_build(source, dir.path() / "src" / "." / ""); }),
            "Source and install folder are the same.");
  EXPECT_FALSE(fs::exists(install));

  // The install already has an _internal folder before the copy, and the stamp is expected in
  // there as well as at the top.
  fs::create_directories(install / "_internal");
  // A file the source does not have. It must outlive the update, so the copy has to lay files over
  // the folder and may not empty it first.
  platform::write_file_atomic(install / "user-notes.txt", "keep me");
  platform::write_file_atomic(install / "quillmark", "old executable");
  // The returned version is the stamp without its newline, while the installed version.txt keeps
  // the newline.
  EXPECT_EQ(builds::_copy_quillmark_build(source, install), "2.1.0");
  EXPECT_EQ(platform::read_file(install / "quillmark"), "new executable");
  EXPECT_EQ(fs::status(install / "quillmark").permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(platform::read_file(install / "brand" / "js" / "app.js"), "new js");
  EXPECT_EQ(fs::last_write_time(install / "brand" / "js" / "app.js"), old_time);
  EXPECT_EQ(platform::read_file(install / "user-notes.txt"), "keep me");
  EXPECT_EQ(platform::read_file(install / "version.txt"), "2.1.0\n");
  EXPECT_EQ(platform::read_file(install / "_internal" / "version.txt"), "2.1.0\n");

  // Without a stamp the running version is what is installed.
  fs::remove(source / "version.txt");
  // The install still holds the 2.1.0 stamp from the copy before. It has to be overwritten with
  // builds::VERSION, or the folder would go on claiming the earlier version.
  EXPECT_EQ(builds::_copy_quillmark_build(source, install), builds::VERSION);
  EXPECT_EQ(platform::read_file(install / "version.txt"), std::string(builds::VERSION) + "\n");
}

TEST(CopyBuild, ARunningExecutableIsReplacedThroughItsNewCopy) {
  TempDir dir;
  const fs::path source = dir.path() / "src";
  const fs::path install = dir.path() / "install";
  fs::create_directories(source);
  fs::create_directories(install);
  // Only there so that the source counts as a build; without this file the copy is refused before
  // it reaches "busy".
  platform::write_file_atomic(source / "quillmark", "x");
  // Linux refuses to open a running program's file for writing, which makes a plain overwrite of
  // this file fail. Renaming a new file over the name is allowed, and that is what the copy has to
  // fall back on.
  fs::copy_file("/bin/sleep", install / "busy");
  fs::copy_file("/bin/true", source / "busy");
  ChildProcess running({(install / "busy").string(), "30"}, {}, dir.path() / "out.txt");
  ASSERT_GT(running.pid(), 0);
  // Until it has been executed and its file is busy.
  ASSERT_TRUE(eventually([&] { return platform::process_executable(running.pid()) == install / "busy"; }));

  EXPECT_NO_THROW(builds::_copy_quillmark_build(source, install));
  // The name now leads to the new content. The next two checks are that the intermediate
  // "busy.new" is gone and that the old process still runs, since it keeps the old file open after
  // its name has moved on.
  EXPECT_EQ(platform::read_file(install / "busy"), platform::read_file("/bin/true"));
  EXPECT_FALSE(fs::exists(install / "busy.new"));
  EXPECT_TRUE(running.running());
}

TEST(CopyBuild, AnUnreadableFileHalfWayIsAFailure) {
  TempDir dir;
  const fs::path source = dir.path() / "src";
  fs::create_directories(source / "brand");
  platform::write_file_atomic(source / "quillmark", "x");
  // A file that cannot be read whoever runs the test: a link to nothing.
  fs::create_symlink(dir.path() / "gone", source / "brand" / "logo.svg");
  platform::write_file_atomic(source / "version.txt", "2.1.0\n");
  const std::string message =
      message_of([&] { builds::_copy_quillmark_build(source, dir.path() / "install"); });
  // A copy that succeeded would give an empty message, and so would fail here. The file's name has
  // to be in the text so that the user can tell which file stopped the update.
  EXPECT_NE(message.find("logo.svg"), std::string::npos) << message;
}

// The script as the real shell runs it, without its wait; the "executable" records its
// arguments and working folder.
TEST(DeferredScript, InstallsRegistersStartsAndRemovesItselfWithAnyFolderName) {
  // The whole deferred path in one run: the registration is prepared in this process, the script
  // text is made and shortened, and then a real shell copies the build, finishes the registration
  // and starts the new program.
  XdgWorld xdg;
  ScopedEnv xdg_mime("QUILLMARK_XDG_MIME", "");
  const fs::path source = xdg.dir.path() / AWKWARD / "dist" / "Quillmark";
  const fs::path install = xdg.dir.path() / "it's here $PATH" / "Quillmark";
  const fs::path record = xdg.dir.path() / "started.txt";
  fs::create_directories(source / "brand");
  // The record appears whole (written beside it, then renamed), so the test never reads it
  // between its creation and its line.
  const std::string partial = builds::shell_quote(record.string() + ".part");
  // Two levels of quoting meet here: the paths are quoted for the shell that will run this small
  // program. It writes its arguments joined by blanks, a bar and its working folder, then renames
  // the finished file into place.
  platform::write_file_atomic(source / "quillmark", "#!/bin/sh\nprintf '%s|%s\\n' \"$*\" \"$(pwd)\" > " +
                                                        partial + " && mv " + partial + " " +
                                                        builds::shell_quote(record.string()) + "\n");
  fs::permissions(source / "quillmark", fs::perms::owner_all);
  platform::write_file_atomic(source / "brand" / "logo.svg", "<svg/>");
  platform::write_file_atomic(source / "version.txt", "2.1.0\n");
  fs::create_directories(xdg.mimeapps().parent_path());
  // A list whose lines would end a here-document and run a command, were it pasted in.
  const fs::path pasted = xdg.dir.path() / "pasted.txt";
  platform::write_file_atomic(xdg.mimeapps(),
                              "[Default Applications]\ntext/html=firefox.desktop\nQUILLMARK_LIST\n"
                              "QUILLMARK_ENTRY\ntouch " +
                                  builds::shell_quote(pasted.string()) + "\n");

  const fs::path script = xdg.dir.path() / "quillmark_update_install.sh";
  // At this point the install folder does not exist. _register_quillmark_protocol throws for a
  // missing executable, so the deferred install needs this separate step, done before the script
  // is made.
  builds::_prepare_deferred_registration(install / "quillmark");
  std::string text = builds::deferred_install_script(source, install, 19850, script);
  // The word "touch" stands only in the prepared list, so its absence shows that the list's lines
  // are not carried inside the script. Pasted in, the line QUILLMARK_LIST could end a
  // here-document and leave the next lines to be run as commands.
  EXPECT_EQ(text.find("touch"), std::string::npos) << text;
  const size_t wait = text.find("\nsleep 2\n");
  ASSERT_NE(wait, std::string::npos) << text;
  // Removes the eight characters of "sleep 2" and its newline. The search text begins with the
  // newline of the line before, so the cut starts one further on and leaves that newline in place.
  text.erase(wait + 1, 8);
  // The text has to be stored under the same path that was given to deferred_install_script,
  // because the script deletes itself by that path.
  platform::write_file_atomic(script, text);
  auto run = platform::run_process({"/bin/sh", script.string()}, PATIENCE);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  EXPECT_EQ(platform::read_file(install / "version.txt"), "2.1.0\n");
  EXPECT_EQ(platform::read_file(install / "brand" / "logo.svg"), "<svg/>");
  EXPECT_FALSE(fs::exists(script));
  // The started program may still be running when the shell has ended, so its record is waited for
  // and not expected at once.
  EXPECT_TRUE(eventually([&] { return fs::exists(record); }));
  // The port handed to the script, 19850, comes back inside the link, and the part after the bar
  // shows that the program was started in the install folder, blank, quote and $PATH in its name
  // included.
  EXPECT_EQ(platform::read_file(record),
            "quillmark://reconnect?port=19850&force=1|" + install.string() + "\n");
  // A newly made handlers object is asked, so the answer comes from the files and not from
  // anything kept from the preparation.
  EXPECT_TRUE(builds::_protocol_registered(*platform::make_xdg_url_handlers()));
  EXPECT_NE(platform::read_file(xdg.mimeapps()).value_or("").find("text/html=firefox.desktop"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(pasted));
  EXPECT_FALSE(fs::exists(xdg.mimeapps().string() + ".new"));
  EXPECT_NE(platform::read_file(xdg.entry())
                .value_or("")
                .find("Exec=" + platform::desktop_exec_argument((install / "quillmark").string()) + " %u"),
            std::string::npos);
}

// ---- The routes on real hosts ----

// A world with a distribution folder stamped 2.1.0 and, when asked, an installed build.
struct UpdateWorld {
  // Declared first because both folders below are built from its root. Only the distribution
  // folder is made by the constructor; a test that wants an installed build makes one itself.
  HostWorld world;
  fs::path dist = world.root() / "dev" / "dist" / "Quillmark";
  fs::path install = world.root() / "lad" / "Programs" / "Quillmark";
  std::vector<int> strays;  // hosts started by the host under test, ended by the test

  UpdateWorld() { make_build_folder(dist, "2.1.0", "dist build"); }
  ~UpdateWorld() {
    // The hosts in this list were started by another host, so no ChildProcess here owns them and
    // they would outlive the test. This body runs before the members are destroyed, so the world's
    // folders still exist when the hosts are killed.
    for (int pid : strays) ::kill(pid, SIGKILL);
  }

  // Owns the host process along with what a request to it needs: the port, and the secret read
  // from its page, which goes with each post.
  struct Running {
    std::unique_ptr<ChildProcess> process;
    int port = 0;
    std::string secret;
  };
  // Runs the host from the copy in the given folder, because the routes behave differently by
  // where the running build lies. The world's environment has to be filled in before this call,
  // since a process gets its environment when it starts.
  Running start_from(const fs::path& folder) {
    Running host;
    host.port = free_port();
    host.process = world.start({builds::reconnect_argument(host.port)}, folder / "quillmark");
    EXPECT_TRUE(wait_serving(host.port)) << world.output();
    host.secret = page_secret(host.port);
    return host;
  }
  // The pid the lock file records once it is not `old_pid`.
  int wait_new_host(int old_pid, double seconds = HOST_PATIENCE) {
    // Looks at the record every 50 ms. It can be missing for a while between two hosts, which
    // counts as not there yet, as does the old pid. The new pid goes on the list of strays before
    // it is returned; 0 means that time ran out, so callers check for more than 0.
    auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < seconds) {
      auto rec = world.lock_record();
      if (rec && rec->pid != old_pid) {
        strays.push_back(rec->pid);
        return rec->pid;
      }
      sleep_for_seconds(0.05);
    }
    return 0;
  }
};

TEST(UpdateRoutes, RegisterProtocolWritesTheEntryAndKeepsOtherHandlers) {
  UpdateWorld w;
  make_build_folder(w.install, "2.0.0");
  const fs::path list = w.world.root() / "xdg-config" / "mimeapps.list";
  platform::write_file_atomic(list,
                              "[Default Applications]\ntext/html=firefox.desktop\n[Added Associations]\n"
                              "text/plain=gedit.desktop;\n");
  w.world.env()["QUILLMARK_XDG_MIME"] = "";
  auto host = w.start_from(w.dist);

  // No executable is named, and the host itself runs from the distribution folder. The installed
  // build is registered all the same, as the "exe" in the answer shows.
  auto [status, body] = post_with_secret(host.port, "/register-protocol", host.secret);
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(body,
            (json{{"ok", true}, {"exe", (w.install / "quillmark").string()}, {"protocol_registered", true}}));
  const std::string entry =
      platform::read_file(w.world.root() / "xdg-data" / "applications" / "quillmark.desktop").value_or("");
  // A plain path, unquoted: the form Debian's xdg-open runs.
  EXPECT_NE(entry.find("Exec=" + (w.install / "quillmark").string() + " %u\n"), std::string::npos) << entry;
  const std::string text = platform::read_file(list).value_or("");
  // Both lines are searched for as one text, so the new default must directly follow the Firefox
  // line inside its group. Appended to the file's end, it would fall under Added Associations and
  // set no default.
  EXPECT_NE(text.find("text/html=firefox.desktop\nx-scheme-handler/quillmark=quillmark.desktop;"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("text/plain=gedit.desktop;"), std::string::npos);
  httplib::Client client("127.0.0.1", host.port);
  auto info = client.Get("/build-info");
  ASSERT_TRUE(info);
  EXPECT_EQ(json::parse(info->body)["protocol_registered"], true);

  // An executable outside the known folders is refused with 400, even though a usable installed
  // build is there; the route does not quietly fall back to that one.
  std::tie(status, body) = post_with_secret(host.port, "/register-protocol", host.secret,
                                            {{"exe", (w.world.root() / "nowhere" / "quillmark").string()}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"], (w.world.root() / "nowhere" / "quillmark").string() +
                               " is not a Quillmark build: it is not in the install folder or a build "
                               "folder Quillmark looks in.");
  EXPECT_EQ(body["ok"], false);
}

TEST(UpdateRoutes, InstallFromADistributionFolderCopiesAtOnce) {
  UpdateWorld w;
  auto host = w.start_from(w.dist);
  std::string log_before = w.world.output();

  // With no source named, the host's own distribution folder is the source. The install folder
  // does not exist yet and is made by the copy.
  auto [status, body] = post_with_secret(host.port, "/update-install", host.secret);
  ASSERT_EQ(status, 200) << body;
  // The host runs from the distribution folder, so no file in the install folder is in use and the
  // copy can finish before the answer. Compare
  // InstallIntoTheRunningFolderFinishesAfterTheHostExits, where it cannot.
  EXPECT_EQ(body["deferred"], false);
  EXPECT_EQ(body["source"], w.dist.string());
  EXPECT_EQ(body["install"], w.install.string());
  EXPECT_EQ(body["version"], "2.1.0");
  EXPECT_EQ(body["exe"], (w.install / "quillmark").string());
  EXPECT_EQ(body["protocol_registered"], true);
  EXPECT_EQ(body["message"], "Installed v2.1.0 to " + w.install.string());
  EXPECT_EQ(platform::read_file(w.install / "version.txt"), "2.1.0\n");
  EXPECT_EQ(platform::read_file(w.install / "quillmark"), platform::read_file(w.dist / "quillmark"));
  EXPECT_TRUE(fs::exists(w.install / "templates" / "index.html"));
  // Word and Excel go on converting from the install: the module travels with the executable.
  EXPECT_EQ(platform::read_file(w.install / "quillmark_office_uno.so"),
            platform::read_file(w.dist / "quillmark_office_uno.so"));
  EXPECT_TRUE(fs::exists(w.dist / "quillmark_office_uno.so"));
  EXPECT_TRUE(host.process->running());
}

TEST(UpdateRoutes, InstallRefusesWhatIsNoSource) {
  UpdateWorld w;
  make_build_folder(w.install, "2.0.0");
  // The build folder of the program files folder, whose name is awkward.
  w.world.env()["ProgramFiles"] = (w.world.root() / AWKWARD).string();
  const fs::path awkward = w.world.root() / AWKWARD / "Quillmark";
  make_build_folder(awkward, "2.2.0");
  fs::create_directories(w.world.root() / "empty");
  platform::write_file_atomic(w.world.root() / "a-file", "x");
  // A whole build, but where no build is looked for; and builds inside the install folder.
  const fs::path elsewhere = w.world.root() / "elsewhere" / "Quillmark";
  make_build_folder(elsewhere, "2.3.0");
  make_build_folder(w.install / "inner", "2.3.0");
  auto host = w.start_from(w.dist);
  // The refusal names the executable that would be expected in the folder, even when the folder is
  // empty and has none.
  const auto not_looked_in = [](const fs::path& folder) {
    return (folder / "quillmark").string() +
           " is not a Quillmark build: it is not in the install folder or a build folder Quillmark looks in.";
  };
  const auto holds_install = [](const fs::path& folder) {
    return "The update source " + folder.string() + " must not hold the install folder or lie inside it.";
  };

  struct Case {
    fs::path source;
    int status;
    std::string error;
  };
  // The cases follow the refusals from coarse to fine. A file or a missing path is no source at
  // all; a folder that is not among the known ones is named in the error; the last three are the
  // install folder itself, a build inside it and the folder above it. Copying either of the last
  // two would mean copying a folder into itself or out of its own target.
  const Case cases[] = {
      {w.world.root() / "a-file", 400, "No update source build found."},
      {w.world.root() / "missing", 400, "No update source build found."},
      {w.world.root() / "empty", 400, not_looked_in(w.world.root() / "empty")},
      {elsewhere, 400, not_looked_in(elsewhere)},
      {w.install, 400, "Source and install folder are the same."},
      {w.install / "inner", 400, holds_install(w.install / "inner")},
      {w.install.parent_path(), 400, holds_install(w.install.parent_path())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto [status, body] =
        post_with_secret(host.port, "/update-install", host.secret, {{"source", c.source.string()}});
    EXPECT_EQ(status, c.status) << body;
    EXPECT_EQ(body["error"], c.error);
    EXPECT_EQ(body["ok"], false);
  }
  // After seven refusals the old stamp must still be there, so none of them began to copy.
  EXPECT_EQ(platform::read_file(w.install / "version.txt"), "2.0.0\n");

  // A folder name with a blank, a quote, a percent sign and a $ is taken as written.
  auto [status, body] = post_with_secret(host.port, "/update-install", host.secret,
                                         {{"source", "  " + awkward.string() + " "}});
  // The source was sent with blanks around it, which are cut off, while the blanks inside the
  // folder's name are kept. This request succeeds against the same host, so the refusals before it
  // did not leave it unable to install.
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(body["message"], "Installed v2.2.0 to " + w.install.string());
  EXPECT_EQ(platform::read_file(w.install / "version.txt"), "2.2.0\n");
}

TEST(UpdateRoutes, InstallIntoTheRunningFolderFinishesAfterTheHostExits) {
  UpdateWorld w;
  w.world.env()["QUILLMARK_XDG_MIME"] = "";
  w.world.env()["ProgramFiles"] = (w.world.root() / AWKWARD).string();
  const fs::path awkward = w.world.root() / AWKWARD / "Quillmark";
  make_build_folder(awkward, "2.1.0", "the new build");
  make_build_folder(w.install, "2.0.0", "the old build");
  // The running build and the install target are the same folder here, which is what makes the
  // route defer the copy to a script.
  auto host = w.start_from(w.install);
  const int old_pid = host.process->pid();

  // No port given: the script starts the new build on the port the request came to.
  auto [status, body] =
      post_with_secret(host.port, "/update-install", host.secret, {{"source", awkward.string()}});
  ASSERT_EQ(status, 200) << body;
  const fs::path script = w.world.root() / "tmp" / "quillmark_update_install.sh";
  // The whole answer is compared, so an added or missing key fails as well. The message asks for a
  // restart, yet the test sends none: the script alone has to bring the new host up.
  EXPECT_EQ(body,
            (json{{"ok", true},
                  {"deferred", true},
                  {"source", awkward.string()},
                  {"install", w.install.string()},
                  {"version", "2.1.0"},
                  {"script", script.string()},
                  {"message", "Update will finish after this host exits. Click Restart to continue."}}));
  EXPECT_EQ(heartbeat(host.port), 200);  // the host keeps running
  // The script waits two seconds before it starts, and removes itself once done.
  std::error_code ec;
  // The script may already have finished and deleted itself, and then there is no mode to check.
  // The error code separates that case from a wrong mode.
  const auto mode = fs::status(script, ec).permissions() & fs::perms::mask;
  if (!ec) {
    EXPECT_EQ(mode, fs::perms(0600)) << "the script in the temporary folder is the user's alone";
  }

  const int new_pid = w.wait_new_host(old_pid);
  ASSERT_GT(new_pid, 0) << w.world.output();
  // Nothing in this test asks the old host to stop, so its end has to come from the new host
  // taking over. Only the fact that it ended is checked, not the exit code.
  EXPECT_TRUE(host.process->wait_exit(HOST_PATIENCE).has_value());
  ASSERT_TRUE(wait_serving(host.port));
  json beat;
  EXPECT_EQ(heartbeat(host.port, &beat), 200);
  // The new host answers on the port of the old one and from the same folder, so the path alone
  // would not tell them apart. The stamp 2.1.0 and the comparison of the executables below show
  // that the files were replaced.
  EXPECT_EQ(beat["build"]["path"], w.install.string());
  EXPECT_EQ(beat["build"]["install_version"], "2.1.0");
  EXPECT_EQ(beat["build"]["protocol_registered"], true);
  EXPECT_EQ(platform::read_file(w.install / "quillmark"), platform::read_file(awkward / "quillmark"));
  EXPECT_EQ(platform::process_executable(new_pid), w.install / "quillmark");
  EXPECT_FALSE(fs::exists(script));
}

// A relaunch whose "executable" records its arguments instead of serving.
TEST(UpdateRoutes, RelaunchPortRules) {
  UpdateWorld w;
  // In the program files folder's build folder, where builds are looked for.
  const fs::path recorder = w.world.root() / "pf" / "Quillmark" / "quillmark";
  const fs::path record = w.world.root() / "argv.txt";
  // The folder is made as a full build first and its executable is replaced by the recorder
  // afterwards. The stamp and the other files stay, so the route accepts it as a build.
  make_build_folder(recorder.parent_path(), "2.1.0");
  platform::write_file_atomic(
      recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + builds::shell_quote(record.string()) + "\n");
  fs::permissions(recorder, fs::perms::owner_all);
  struct Case {
    // Kept as JSON because the cases send text, numbers and, for null, no port key at all.
    json port;
    int expected;
  };
  // Ports run from 1 to 65535, so 0 and 70000 fall back to 19847, as do "abc" and a missing port.
  // Digits sent as text are accepted: "19851" makes the recorder get the argument for 19851.
  const Case cases[] = {{"abc", 19847},   {0, 19847},     {70000, 19847},
                        {nullptr, 19847}, {19850, 19850}, {"19851", 19851}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port.dump());
    // The record of the round before has to go first, or the wait below would end at once and read
    // the old argument.
    fs::remove(record);
    // Each round needs a host of its own, because a relaunch that succeeds ends the host that
    // answered it.
    auto host = w.start_from(w.dist);
    json request = {{"exe", recorder.string()}};
    if (!c.port.is_null()) request["port"] = c.port;
    auto [status, body] = post_with_secret(host.port, "/relaunch-host", host.secret, request);
    EXPECT_EQ(status, 200) << body;
    EXPECT_EQ(body, (json{{"ok", true}, {"exe", recorder.string()}, {"exiting", true}}));
    EXPECT_EQ(host.process->wait_exit(HOST_PATIENCE), 0);
    EXPECT_TRUE(eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(platform::read_file(record), builds::reconnect_argument(c.expected) + "\n");
  }
}

TEST(UpdateRoutes, RelaunchFailuresKeepTheHost) {
  UpdateWorld w;
  auto host = w.start_from(w.dist);
  auto [status, body] = post_with_secret(host.port, "/relaunch-host", host.secret,
                                         {{"exe", (w.world.root() / "nowhere" / "quillmark").string()}});
  // A path where no file exists gives 404 and a hint at the running build's executable. The
  // scripts further down do exist but are refused as builds, and those give 400.
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body["error"], "No Quillmark.exe found. Build or install Quillmark first.");
  EXPECT_EQ(body["exe_hint"], (w.dist / "quillmark").string());

  // Scripts that are no build, one in a folder every account may write to: refused, not run.
  const fs::path shared = w.world.root() / "shared";
  fs::create_directories(shared);
  // The mode of a shared temporary folder, 1777: everyone may create files in it, and the sticky
  // bit keeps users from removing each other's.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path ran = w.world.root() / "ran.txt";
  const fs::path stamped_elsewhere = w.world.root() / "elsewhere" / "Quillmark";
  make_build_folder(stamped_elsewhere, "2.1.0");
  const fs::path writable_build = w.world.root() / "pf" / "Quillmark";
  make_build_folder(writable_build, "2.1.0");
  for (const fs::path& script : {shared / "quillmark", shared / "run.sh", stamped_elsewhere / "quillmark",
                                 writable_build / "quillmark"}) {
    platform::write_file_atomic(script, "#!/bin/sh\ntouch " + builds::shell_quote(ran.string()) + "\n");
    // The last script lies in a folder where builds are looked for and has a stamp beside it, so
    // only its mode can be the ground for refusal: it is writable by everyone. The other three get
    // owner rights alone, so it is their place that counts against them.
    fs::permissions(script, script.parent_path() == writable_build ? fs::perms::all : fs::perms::owner_all);
    std::tie(status, body) =
        post_with_secret(host.port, "/relaunch-host", host.secret, {{"exe", script.string()}});
    EXPECT_EQ(status, 400) << body;
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. The
    // reason after the colon differs from case to case and is left open.
    EXPECT_EQ(body["error"].get<std::string>().rfind(script.string() + " is not a Quillmark build: ", 0), 0u)
        << body;
    EXPECT_EQ(body["ok"], false);
  }

  // A build folder's executable that is no program: the start fails.
  const fs::path plain = writable_build / "quillmark";
  platform::write_file_atomic(plain, "not a program");
  // The same path that was refused a moment ago now passes the check, because only its owner may
  // write to it. The request gets as far as starting the file, which has neither a program header
  // nor a #! line, and so ends in 500 and not 400.
  fs::permissions(plain, fs::perms::owner_all);
  std::tie(status, body) =
      post_with_secret(host.port, "/relaunch-host", host.secret, {{"exe", plain.string()}});
  EXPECT_EQ(status, 500) << body;
  EXPECT_NE(body["error"].get<std::string>().find(plain.string()), std::string::npos) << body;
  // A relaunch that started would end this host 0.8 s after its answer: a bounded wait
  // past that shows that neither failure asked for the end.
  sleep_for_seconds(1.2);
  EXPECT_TRUE(host.process->running());
  EXPECT_EQ(heartbeat(host.port), 200);
  // The four scripts would all touch this one file, so its absence covers each of them.
  EXPECT_FALSE(fs::exists(ran));
}

TEST(UpdateRoutes, RelaunchHandsThePortToTheChosenBuild) {
  UpdateWorld w;
  make_build_folder(w.install, "2.0.0", "installed build");
  auto host = w.start_from(w.dist);
  const int old_pid = host.process->pid();

  // No executable is named, so the route picks one: the installed build goes before the
  // distribution build that the host is running from. The port sent is the host's own, so the new
  // host can serve on it only once the old one has let go.
  auto [status, body] = post_with_secret(host.port, "/relaunch-host", host.secret, {{"port", host.port}});
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body["exe"], (w.install / "quillmark").string());
  const int new_pid = w.wait_new_host(old_pid);
  ASSERT_GT(new_pid, 0) << w.world.output();
  EXPECT_TRUE(host.process->wait_exit(HOST_PATIENCE).has_value());
  ASSERT_TRUE(wait_serving(host.port));
  json beat;
  EXPECT_EQ(heartbeat(host.port, &beat), 200);
  EXPECT_EQ(beat["build"]["path"], w.install.string());
  // This is compared with the constant built into the program and not with the 2.0.0 written into
  // the folder's stamp, which the heartbeat gives separately as install_version.
  EXPECT_EQ(beat["build"]["version"], builds::VERSION);
  EXPECT_EQ(platform::process_executable(new_pid), w.install / "quillmark");
}

// The old host's answer comes before the new host takes over: the new host finds no record
// of a host to end, waits for the instance lock, and the old host ends by itself (code 0,
// never killed) once it has answered. Several rounds, since the new host's start races the
// answer.
TEST(UpdateRoutes, RelaunchAnswersBeforeTheNewHostTakesOver) {
  UpdateWorld w;
  make_build_folder(w.install, "2.0.0", "installed build");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto host = w.start_from(w.dist);
    const int old_pid = host.process->pid();
    auto [status, body] = post_with_secret(host.port, "/relaunch-host", host.secret, {{"port", host.port}});
    EXPECT_EQ(status, 200) << body;
    EXPECT_EQ(body, (json{{"ok", true}, {"exe", (w.install / "quillmark").string()}, {"exiting", true}}));
    // A host killed by a signal would not give exit code 0, so this tells an orderly end from
    // being ended by the new host.
    EXPECT_EQ(host.process->wait_exit(HOST_PATIENCE), 0) << "the old host was ended before it ended itself";
    const int new_pid = w.wait_new_host(old_pid);
    ASSERT_GT(new_pid, 0) << w.world.output();
    ASSERT_TRUE(wait_serving(host.port));
    EXPECT_EQ(platform::process_executable(new_pid), w.install / "quillmark");
    ::kill(new_pid, SIGKILL);
    // The next round starts a host in the same world, so this one has to be gone first. It was
    // started by the old host and not by the test, so there is no ChildProcess to wait on and its
    // pid is polled.
    EXPECT_TRUE(eventually([&] { return !platform::process_exists(new_pid); }));
  }
}

}  // namespace
}  // namespace quillmark::testing

namespace quillmark::testing {
namespace {

// In this process: without any per-user data folder there is no install folder.
TEST(UpdateRoutesInProcess, NoInstallFolderWithoutAPerUserDataFolder) {
  TestService svc;
  TempDir source;
  // The three variables from which a per-user data folder could be worked out are emptied
  // together; one left set could still give an install folder.
  ScopedEnv lad("LOCALAPPDATA", ""), data("XDG_DATA_HOME", ""), home("HOME", "");
  auto answer = svc.post_json("/update-install", {{"source", source.path().string()}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, (json{{"error", "LOCALAPPDATA not available."}, {"ok", false}}));
  // The install folder is still unavailable, yet the answer is 400: a missing source is reported
  // before the install folder is looked for. The first request got past that check because its
  // folder exists.
  answer = svc.post_json("/update-install", {{"source", (source.path() / "none").string()}});
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"], "No update source build found.");
  // A source that is not a text is the caller's mistake, so it gives 400 and not a server error.
  answer = svc.post_json("/update-install", {{"source", 12}});
  EXPECT_EQ(answer.status, 400);
}

// In this process, with recorders in place of the machine: what the routes ask of the Env.
struct RecordedWorld {
  // Shared with the service's Env, so the test can still read the recorded calls after handing the
  // recorder over.
  std::shared_ptr<RecordingProcesses> processes = std::make_shared<RecordingProcesses>();
  std::shared_ptr<RecordingUrlHandlers> handlers = std::make_shared<RecordingUrlHandlers>();
  TempDir dir;
  fs::path record = dir.path() / "quillmark.pid";
  // A pointer because the service needs its configuration when it is made, and the record's path
  // is filled into that only in the constructor body.
  std::unique_ptr<TestService> svc;
  fs::path exe;  // in the install folder under the service's per-user data folder

  RecordedWorld() {
    platform::write_file_atomic(record, "{\"pid\": 4120, \"port\": 19850}");
    service::ServiceConfig config;
    config.host_record = record;
    svc = std::make_unique<TestService>(config);
    svc->env().set_processes(processes);
    svc->env().set_url_handlers(handlers);
    // The service's data folder is known only once the service exists, so the build is made after
    // it.
    exe = svc->app_data() / "Programs" / "Quillmark" / "quillmark";
    fs::create_directories(exe.parent_path());
    platform::write_file_atomic(exe, "#!/bin/sh\n");
    // The routes refuse an executable that everyone may write to, so the mode is set outright and
    // not left to the defaults of the machine.
    fs::permissions(exe, fs::perms::owner_all);
    platform::write_file_atomic(exe.parent_path() / "version.txt", "2.0.0\n");
  }
};

TEST(UpdateRoutesInProcess, RelaunchStartsTheBuildAfterTakingOutThisHostsRecord) {
  RecordedWorld w;
  // The path carries blanks at both ends and the port is text; the recorded start below has to
  // show the path trimmed and the port as 19850.
  auto answer = w.svc->post_json("/relaunch-host", {{"exe", " " + w.exe.string() + " "}, {"port", "19850"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, (json{{"ok", true}, {"exe", w.exe.string()}, {"exiting", true}}));
  const auto starts = w.processes->starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{w.exe.string(), builds::reconnect_argument(19850)}));
  EXPECT_EQ(starts[0].cwd, w.exe.parent_path());
  // One end is asked for, 800 ms later, which leaves the host time to send its answer before it
  // goes.
  EXPECT_EQ(w.processes->ends_asked(),
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(800)});
  // With the record gone, the new host finds no running host to end, and the old one can finish by
  // itself.
  EXPECT_FALSE(fs::exists(w.record));
  // A relaunch also registers the link handler for the build it starts, once, without being asked
  // to.
  ASSERT_EQ(w.handlers->handlers().size(), 1u);
  EXPECT_EQ(w.handlers->handlers()[0].exe, w.exe);
}

TEST(UpdateRoutesInProcess, RelaunchThatCannotStartKeepsTheHostAndItsRecord) {
  RecordedWorld w;
  // The recorder is told to fail with this text, and the route must pass it on unchanged in its
  // answer.
  w.processes->fail_starts(w.exe.string() + ": Exec format error");
  // A registration that fails does not stop the relaunch; the start that fails does.
  w.handlers->fail_registering("no home folder for desktop entries");
  auto answer = w.svc->post_json("/relaunch-host", {{"exe", w.exe.string()}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, (json{{"error", w.exe.string() + ": Exec format error"}, {"ok", false}}));
  // A host that ended after a failed start would leave nobody serving, so no end may be asked for.
  // The record must also hold its old text afterwards, so that the next host can still find this
  // one.
  EXPECT_TRUE(w.processes->ends_asked().empty());
  EXPECT_EQ(platform::read_file(w.record), "{\"pid\": 4120, \"port\": 19850}");
}

TEST(UpdateRoutesInProcess, RegisterProtocolGoesThroughTheEnvsHandlers) {
  RecordedWorld w;
  auto answer = w.svc->post_json("/register-protocol", {{"exe", w.exe.string()}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, (json{{"ok", true}, {"exe", w.exe.string()}, {"protocol_registered", true}}));
  ASSERT_EQ(w.handlers->handlers().size(), 1u);
  // The handler is recorded as the route built it, so the scheme and the file name are checked
  // without writing any desktop entry.
  const platform::UrlHandler h = w.handlers->handlers()[0];
  EXPECT_EQ(h.scheme, "quillmark");
  EXPECT_EQ(h.desktop_file, "quillmark.desktop");
  // The build information asks the same recorder, so it reports the registration made a moment ago
  // and not the state of the machine.
  EXPECT_EQ(w.svc->get("/build-info").body["protocol_registered"], true);

  w.handlers->fail_registering("cannot write /x/quillmark.desktop");
  answer = w.svc->post_json("/register-protocol", {{"exe", w.exe.string()}});
  // Here a failed registration is the failure of the whole request. In a relaunch the same failure
  // is passed over, because starting the build is the purpose there.
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, (json{{"error", "cannot write /x/quillmark.desktop"}, {"ok", false}}));
  // Neither of the two requests may start a program: registering only notes which one to run
  // later.
  EXPECT_TRUE(w.processes->starts().empty());
}

}  // namespace
}  // namespace quillmark::testing
