// POST /choose-font against the real service, with the desktop's dialog faked.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/desktop.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

class FakeFontDesktop : public platform::Desktop {
 public:
  platform::FontResult answer;
  std::vector<platform::FontRequest> asked;

  void answer_with(platform::DialogOutcome outcome, const std::string& family = "", int size = 0,
                   bool bold = false, bool italic = false) {
    answer.outcome = outcome;
    answer.font.family = family;
    answer.font.size = size;
    answer.font.bold = bold;
    answer.font.italic = italic;
    answer.error = outcome == platform::DialogOutcome::chosen ? "" : "no display";
  }

  platform::DialogResult open_files(const std::string&, const std::filesystem::path&,
                                    const std::vector<platform::FileFilter>&, bool) override {
    return {};
  }
  platform::DialogResult choose_folder(const std::string&, const std::filesystem::path&) override { return {}; }
  platform::DialogResult save_file(const std::string&, const std::filesystem::path&,
                                   const std::vector<platform::FileFilter>&) override {
    return {};
  }
  platform::FontResult choose_font(const platform::FontRequest& initial) override {
    asked.push_back(initial);
    return answer;
  }
  void open_path(const std::string&) override { throw std::runtime_error("no opener"); }
  void show_error(const std::string&, const std::string&) override {}
};

class ChooseFont : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_desktop(desktop_); }
  void TearDown() override { platform::set_desktop(nullptr); }
  std::shared_ptr<FakeFontDesktop> desktop_ = std::make_shared<FakeFontDesktop>();
  TestService service_;
};

TEST_F(ChooseFont, ChosenFontComesBackAndSmallSizesRiseToSix) {
  desktop_->answer_with(platform::DialogOutcome::chosen, "DejaVu Serif", 5, true, false);
  auto answer = service_.post_json("/choose-font", {{"font_family", "Liberation Sans"}, {"font_size", 10.7},
                                                    {"bold", true}, {"italic", false}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.text, R"({"font_family": "DejaVu Serif", "font_size": 6, "bold": true, "italic": false})");
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].family, "Liberation Sans");
  EXPECT_EQ(desktop_->asked[0].size, 10);  // the fraction is cut
  EXPECT_TRUE(desktop_->asked[0].bold);
  EXPECT_FALSE(desktop_->asked[0].italic);
}

TEST_F(ChooseFont, DefaultsStartTheDialog) {
  desktop_->answer_with(platform::DialogOutcome::chosen, "Liberation Serif", 12, false, true);
  auto answer = service_.post_json("/choose-font", json::object());
  EXPECT_EQ(answer.body, json::parse(R"({"font_family": "Liberation Serif", "font_size": 12, "bold": false,
                                        "italic": true})"));
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].family, "Arial");
  EXPECT_EQ(desktop_->asked[0].size, 14);
  EXPECT_FALSE(desktop_->asked[0].bold || desktop_->asked[0].italic);
}

TEST_F(ChooseFont, CancelAnswersCancelled) {
  desktop_->answer_with(platform::DialogOutcome::cancelled);
  auto answer = service_.post_json("/choose-font", {{"font_size", "12"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.text, R"({"cancelled": true})");
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].size, 12);
}

// A dialog that cannot be shown is a failure the page must show, never a silent cancel.
TEST_F(ChooseFont, NoDialogIsAFailureNotACancel) {
  for (auto outcome : {platform::DialogOutcome::unavailable, platform::DialogOutcome::failed}) {
    desktop_->answer_with(outcome);
    auto answer = service_.post_json("/choose-font", json::object());
    EXPECT_EQ(answer.status, 500);
    ASSERT_TRUE(answer.body.is_object());
    EXPECT_NE(answer.body.value("error", "").find("font dialog"), std::string::npos);
  }
}

TEST_F(ChooseFont, SizeTextThatIsNoWholeNumberFailsBeforeAnyDialog) {
  for (const char* size : {"abc", "12.5", "", "12pt", "+"}) {
    auto answer = service_.post_json("/choose-font", {{"font_size", size}});
    EXPECT_EQ(answer.status, 500) << size;
  }
  EXPECT_EQ(service_.post_json("/choose-font", {{"font_size", json::array()}}).status, 500);
  EXPECT_TRUE(desktop_->asked.empty());
}

}  // namespace
}  // namespace quillmark::testing
