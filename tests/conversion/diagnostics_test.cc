/*
 * Checks the diagnostics ring through its three calls: events go in, are printed as lines and come
 * back as JSON snapshots. The ring is shared by the process, so each test that reads it clears it
 * first.
 */
#include <gtest/gtest.h>

#include "conversion/diagnostics.h"

namespace quillmark::conversion {
namespace {

TEST(Diagnostics, RingKeepsTheNewest250) {
  _diag_clear();
  // Values 0 to 250 make 251 events, one too many, so event 0 is dropped.
  for (int i = 0; i < 251; ++i) _diag("cache_miss", {.detail = std::to_string(i)});
  auto all = _diag_snapshot(std::nullopt);
  ASSERT_EQ(all.size(), 250u);
  EXPECT_EQ(all.front()["detail"], "1");
  EXPECT_EQ(all.back()["detail"], "250");
  // Without an argument the snapshot stops at 200; nullopt lifts that limit.
  EXPECT_EQ(_diag_snapshot().size(), 200u);
  auto last3 = _diag_snapshot(3);
  ASSERT_EQ(last3.size(), 3u);
  EXPECT_EQ(last3[0]["detail"], "248");
  _diag_clear();
  EXPECT_TRUE(_diag_snapshot().empty());
}

TEST(Diagnostics, EventCarriesOnlyGivenFieldsAndPrintsItsLine) {
  _diag_clear();
  ::testing::internal::CaptureStdout();
  _diag("convert_done", {.path = "/board/Q1 Pack.xlsx", .ms = 42, .detail = "XLSX"});
  _diag("excel_start");
  _diag("cache_hit",
        {.kind = "set", .path = "/x/a.docx", .name = "/y/Shown.docx", .ms = 0, .detail = "load-set set"});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[diag] convert_done Q1 Pack.xlsx 42ms XLSX\n"
            "[diag] excel_start\n"
            "[diag] cache_hit Shown.docx 0ms load-set set\n");
  auto events = _diag_snapshot();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["name"], "Q1 Pack.xlsx");
  EXPECT_TRUE(events[0]["t"].is_number_float());
  EXPECT_EQ(events[1].size(), 2u);  // t and event only
  // A given name wins over the path and is stored whole; only the printed line shortens it.
  EXPECT_EQ(events[2]["name"], "/y/Shown.docx");
}

TEST(Diagnostics, ErrorTextIsCutAt160Characters) {
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "\xc3\xa9";  // é, two bytes each
  // 160 characters of two bytes make 320.
  EXPECT_EQ(diag_error_text(long_text).size(), 320u);
  EXPECT_EQ(diag_error_text("short"), "short");
}

}  // namespace
}  // namespace quillmark::conversion
