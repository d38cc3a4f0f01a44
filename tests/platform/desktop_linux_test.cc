#include "platform/desktop_linux.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_program.h"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

TEST(LinuxDesktop, DialogArgumentVectorsCarryTitlesFoldersAndFiltersUnchanged) {
  WithDisplay display;
  TempDir dir;
  fs::path folder = dir.path() / "O'Brien \u2018Q1\u2019 \"board\" & $HOME";
  fs::create_directory(folder);
  const std::vector<platform::FileFilter> filters = {
      {"PDF Files", "*.pdf"}, {"Word", "*.docx *.doc"}, {"All files", "*.*"}};
  struct Case {
    const char* name;
    std::function<void(platform::Desktop&)> call;
    std::vector<std::string> arguments;
  } cases[] = {
      {"open several",
       [&](platform::Desktop& d) { d.open_files("Select files", folder, filters, true); },
       {"--file-selection", "--title=Select files", "--multiple", "--separator=\n",
        "--filename=" + folder.string() + "/", "--file-filter=PDF Files | *.[pP][dD][fF]",
        "--file-filter=Word | *.[dD][oO][cC][xX] *.[dD][oO][cC]", "--file-filter=All files | *"}},
      {"open one, missing start folder",
       [&](platform::Desktop& d) {
         d.open_files("Select Logo Image", dir.path() / "gone", {{"PNG", "*.png"}}, false);
       },
       {"--file-selection", "--title=Select Logo Image", "--file-filter=PNG | *.[pP][nN][gG]"}},
      {"folder",
       [&](platform::Desktop& d) { d.choose_folder("Select folder", folder / ""); },
       {"--file-selection", "--directory", "--title=Select folder", "--filename=" + folder.string()}},
      {"save",
       [&](platform::Desktop& d) {
         d.save_file("Save report", folder / "-Board & Co.pdf", {{"PDF Files", "*.pdf"}});
       },
       {"--file-selection", "--save", "--confirm-overwrite", "--title=Save report",
        "--filename=" + (folder / "-Board & Co.pdf").string(), "--file-filter=PDF Files | *.[pP][dD][fF]"}},
  };
  for (const auto& c : cases) {
    FakeProgram zenity({"", "", 1});
    ScopedEnv program("QUILLMARK_ZENITY", zenity.path().string());
    auto desktop = platform::make_linux_desktop();
    c.call(*desktop);
    auto args = zenity.arguments();
    ASSERT_TRUE(args) << c.name;
    EXPECT_THAT(*args, ElementsAreArray(c.arguments)) << c.name;
  }
}

TEST(LinuxDesktop, DialogAnswersBecomeOutcomes) {
  WithDisplay display;
  struct Case {
    const char* name;
    FakeProgramBehaviour behaviour;
    bool multiple;
    platform::DialogOutcome outcome;
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {"several chosen",
       {"/docs/a b.pdf\n/docs/-c & d.xlsx\n"},
       true,
       platform::DialogOutcome::chosen,
       {"/docs/a b.pdf", "/docs/-c & d.xlsx"},
       ""},
      {"one chosen, separator in its name",
       {"/docs/x|y.pdf\n"},
       false,
       platform::DialogOutcome::chosen,
       {"/docs/x|y.pdf"},
       ""},
      {"cancel button", {"", "", 1}, true, platform::DialogOutcome::cancelled, {}, ""},
      {"OK with nothing", {"\n"}, false, platform::DialogOutcome::cancelled, {}, ""},
      {"program failure",
       {"", "GLib: bad option\n", 255},
       false,
       platform::DialogOutcome::failed,
       {},
       "The dialog program failed (exit code 255): GLib: bad option"},
      {"display refused",
       {"", "Gtk-WARNING: cannot open display: :0\n", 1},
       false,
       platform::DialogOutcome::unavailable,
       {},
       "The dialog cannot be shown on this display."},
  };
  for (const auto& c : cases) {
    FakeProgram zenity(c.behaviour);
    ScopedEnv program("QUILLMARK_ZENITY", zenity.path().string());
    auto result = platform::make_linux_desktop()->open_files("t", {}, {}, c.multiple);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.paths, c.paths) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

TEST(LinuxDesktop, NoDisplayOrNoProgramIsUnavailableNeverCancelled) {
  FakeProgram zenity({"/docs/a.pdf\n"});
  {
    WithoutDisplay none;
    ScopedEnv program("QUILLMARK_ZENITY", zenity.path().string());
    auto desktop = platform::make_linux_desktop();
    EXPECT_EQ(desktop->open_files("t", {}, {}, true).outcome, platform::DialogOutcome::unavailable);
    EXPECT_EQ(desktop->choose_folder("t", {}).outcome, platform::DialogOutcome::unavailable);
    EXPECT_EQ(desktop->save_file("t", {}, {}).outcome, platform::DialogOutcome::unavailable);
    EXPECT_EQ(desktop->choose_font({}).outcome, platform::DialogOutcome::unavailable);
    EXPECT_FALSE(zenity.arguments()) << "nothing may be started without a display";
  }
  WithDisplay display;
  TempDir dir;
  ScopedEnv program("QUILLMARK_ZENITY", (dir.path() / "no-such-zenity").string());
  auto result = platform::make_linux_desktop()->choose_folder("t", {});
  EXPECT_EQ(result.outcome, platform::DialogOutcome::unavailable);
  EXPECT_NE(result.error.find("could not be started"), std::string::npos) << result.error;
}

TEST(LinuxDesktop, ADialogThatDoesNotAnswerIsKilledWithEverythingItStarted) {
  WithDisplay display;
  FakeProgram zenity({"/never/seen\n", "", 0, true});
  ScopedEnv program("QUILLMARK_ZENITY", zenity.path().string());
  auto start = std::chrono::steady_clock::now();
  auto result = platform::make_linux_desktop({300ms})->choose_folder("Select folder", {});
  // Its own time-out ended the wait: the fake would have answered after ten minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, PATIENCE);
  EXPECT_EQ(result.outcome, platform::DialogOutcome::failed);
  EXPECT_NE(result.error.find("did not answer"), std::string::npos) << result.error;
  auto pids = zenity.pids();
  ASSERT_EQ(pids.size(), 2u) << "the fake records itself and its child";
  EXPECT_TRUE(eventually([&] { return !process_running(pids[0]) && !process_running(pids[1]); }));
  EXPECT_FALSE(process_running(pids[0]));
  EXPECT_FALSE(process_running(pids[1]));
}

TEST(LinuxDesktop, FontDialogStartsAtTheFontAndReadsTheChoiceBack) {
  WithDisplay display;
  FakeProgram yad({"DejaVu Serif|Bold Italic|10\n"});
  ScopedEnv program("QUILLMARK_YAD", yad.path().string());
  auto result = platform::make_linux_desktop()->choose_font({"Arial Black", 14, true, false});
  ASSERT_EQ(result.outcome, platform::DialogOutcome::chosen);
  EXPECT_EQ(result.font.family, "DejaVu Serif");
  EXPECT_EQ(result.font.size, 10);
  EXPECT_TRUE(result.font.bold);
  EXPECT_TRUE(result.font.italic);
  auto args = yad.arguments();
  ASSERT_TRUE(args);
  EXPECT_THAT(*args, ElementsAre("--font", "--title=Font", "--on-top", "--center",
                                 "--fontname=Arial Black, Bold 14", "--separate-output", "--separator=|"));

  FakeProgram cancelled({"", "", 1});
  ScopedEnv cancel_program("QUILLMARK_YAD", cancelled.path().string());
  EXPECT_EQ(platform::make_linux_desktop()->choose_font({}).outcome, platform::DialogOutcome::cancelled);
}

TEST(LinuxDesktop, FontAnswersAreReadAsFamilyStyleAndSize) {
  struct Case {
    const char* answer;
    std::optional<platform::FontRequest> font;
  } cases[] = {
      {"DejaVu Sans|Bold Oblique|12", platform::FontRequest{"DejaVu Sans", 12, true, true}},
      {"Liberation Serif|Regular|5\n", platform::FontRequest{"Liberation Serif", 6, false, false}},
      {"Noto Sans|SemiBold|11", platform::FontRequest{"Noto Sans", 11, false, false}},
      {"Noto Sans|ExtraBold Italic|11", platform::FontRequest{"Noto Sans", 11, true, true}},
      {"Arial Black|Regular|14", platform::FontRequest{"Arial Black", 14, false, false}},
      {"Cantarell|Heavy|10.5", platform::FontRequest{"Cantarell", 10, true, false}},
      {"DejaVu Sans Bold Italic 10.5", platform::FontRequest{"DejaVu Sans", 10, true, true}},
      {"Liberation Mono 9", platform::FontRequest{"Liberation Mono", 9, false, false}},
      {"Arial, Semi-Bold 16", platform::FontRequest{"Arial", 16, false, false}},
      {"", std::nullopt},
      {"Arial|Bold|big", std::nullopt},
      {"|Bold|12", std::nullopt},
  };
  for (const auto& c : cases) {
    auto font = platform::detail::parse_yad_font(c.answer);
    ASSERT_EQ(font.has_value(), c.font.has_value()) << c.answer;
    if (!font) continue;
    EXPECT_EQ(font->family, c.font->family) << c.answer;
    EXPECT_EQ(font->size, c.font->size) << c.answer;
    EXPECT_EQ(font->bold, c.font->bold) << c.answer;
    EXPECT_EQ(font->italic, c.font->italic) << c.answer;
  }
}

TEST(LinuxDesktop, TheOpenerGetsExactlyTheFileAsOneArgument) {
  WithDisplay display;
  TempDir dir;
  const fs::path odd = dir.path() / "-Q1 & \"final\" 'v2'; rm -rf ~.pdf";
  platform::write_file_atomic(odd, "%PDF-1.4\n");
  struct Case {
    std::string given;
    std::string opened;
  } cases[] = {
      {odd.string(), odd.string()},
      {"-relative name.pdf", (fs::current_path() / "-relative name.pdf").string()},
      {"http://127.0.0.1:19847/", "http://127.0.0.1:19847/"},
  };
  for (const auto& c : cases) {
    FakeProgram opener;
    ScopedEnv program("QUILLMARK_OPENER", opener.path().string());
    EXPECT_NO_THROW(platform::make_linux_desktop()->open_path(c.given));
    auto args = opener.wait_for_arguments(PATIENCE);
    ASSERT_TRUE(args) << c.given;
    EXPECT_THAT(*args, ElementsAre(c.opened)) << c.given;
  }
}

}  // namespace
}  // namespace quillmark::testing
