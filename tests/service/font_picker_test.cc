// POST /choose-font against the real service, with the desktop's dialog faked.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/fake_desktop.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

// GoogleTest builds a new fixture for each test, so an answer set in one test and the dialogs it
// recorded do not reach the next.
class ChooseFont : public ::testing::Test {
 protected:
  // The service and the test hold the same fake: an answer set through desktop_ is what the
  // service meets, and what the service asks for can be read back from desktop_.
  void SetUp() override { service_.env().set_desktop(desktop_); }

  // Sets what the fake replies to a request for a font. The defaults let an outcome without a font
  // be given alone.
  void answer_with(platform::DialogOutcome outcome, const std::string& family = "", int size = 0,
                   bool bold = false, bool italic = false) {
    platform::FontResult answer;
    answer.outcome = outcome;
    answer.font.family = family;
    answer.font.size = size;
    answer.font.bold = bold;
    answer.font.italic = italic;
    // A cancel carries this error text too, so the cancel test also shows that the outcome decides
    // the answer and not the presence of an error.
    answer.error = outcome == platform::DialogOutcome::chosen ? "" : "no display";
    desktop_->answer_font(answer);
  }

  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  TestService service_;
};

TEST_F(ChooseFont, ChosenFontComesBackAndSmallSizesRiseToSix) {
  // The family differs from the one requested below, so an answer that merely echoed the request
  // would fail.
  answer_with(platform::DialogOutcome::chosen, "DejaVu Serif", 5, true, false);
  auto answer = service_.post_json(
      "/choose-font",
      {{"font_family", "Liberation Sans"}, {"font_size", 10.7}, {"bold", true}, {"italic", false}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.text, R"({"font_family": "DejaVu Serif", "font_size": 6, "bold": true, "italic": false})");
  // The assertion stops the test when no dialog was asked for, since the lines after it index the
  // first entry.
  ASSERT_EQ(desktop_->fonts_asked().size(), 1u);
  EXPECT_EQ(desktop_->fonts_asked()[0].family, "Liberation Sans");
  EXPECT_EQ(desktop_->fonts_asked()[0].size, 10);  // the fraction is cut
  EXPECT_TRUE(desktop_->fonts_asked()[0].bold);
  EXPECT_FALSE(desktop_->fonts_asked()[0].italic);
}

TEST_F(ChooseFont, DefaultsStartTheDialog) {
  answer_with(platform::DialogOutcome::chosen, "Liberation Serif", 12, false, true);
  auto answer = service_.post_json("/choose-font", json::object());
  EXPECT_EQ(answer.body, json::parse(R"({"font_family": "Liberation Serif", "font_size": 12, "bold": false,
                                        "italic": true})"));
  ASSERT_EQ(desktop_->fonts_asked().size(), 1u);
  EXPECT_EQ(desktop_->fonts_asked()[0].family, "Arial");
  EXPECT_EQ(desktop_->fonts_asked()[0].size, 14);
  EXPECT_FALSE(desktop_->fonts_asked()[0].bold || desktop_->fonts_asked()[0].italic);
}

TEST_F(ChooseFont, CancelAnswersCancelled) {
  answer_with(platform::DialogOutcome::cancelled);
  // The size comes as text here and still reaches the dialog as the number 12.
  auto answer = service_.post_json("/choose-font", {{"font_size", "12"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.text, R"({"cancelled": true})");
  ASSERT_EQ(desktop_->fonts_asked().size(), 1u);
  EXPECT_EQ(desktop_->fonts_asked()[0].size, 12);
}

// A dialog that cannot be shown is a failure the page must show, never a silent cancel.
TEST_F(ChooseFont, NoDialogIsAFailureNotACancel) {
  for (auto outcome : {platform::DialogOutcome::unavailable, platform::DialogOutcome::failed}) {
    answer_with(outcome);
    auto answer = service_.post_json("/choose-font", json::object());
    EXPECT_EQ(answer.status, 500);
    // Calling value() on JSON that is not an object throws, so the shape is settled first.
    ASSERT_TRUE(answer.body.is_object());
    EXPECT_NE(answer.body.value("error", "").find("font dialog"), std::string::npos);
  }
}

TEST_F(ChooseFont, SizeTextThatIsNoWholeNumberFailsBeforeAnyDialog) {
  // A size sent as the number 10.7 is cut to 10, but the text "12.5" is refused: text must be a
  // whole number from its first character to its last, which rules out "12pt" as well.
  for (const char* size : {"abc", "12.5", "", "12pt", "+"}) {
    auto answer = service_.post_json("/choose-font", {{"font_size", size}});
    EXPECT_EQ(answer.status, 500) << size;
  }
  EXPECT_EQ(service_.post_json("/choose-font", {{"font_size", json::array()}}).status, 500);
  // Checked once after the six requests, so a dialog opened by one of them would show here.
  EXPECT_TRUE(desktop_->fonts_asked().empty());
}

}  // namespace
}  // namespace quillmark::testing
