// The sets file's stored paths.
#include "library/sets_file.h"

#include <gtest/gtest.h>

namespace quillmark::library {
namespace {

namespace fs = std::filesystem;

TEST(Repath, CaseAndSlashInsensitivePrefixThatStopsAtAFolderName) {
  const fs::path old_root = "/opt/Quillmark/saved_files";
  const fs::path new_root = "/home/ann/Board/Sets/saved_files";
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/opt/Quillmark/saved_files/Board_Q1/deck.pdf", "/home/ann/Board/Sets/saved_files/Board_Q1/deck.pdf"},
      {"/OPT/quillmark/SAVED_FILES/Board_Q1/deck.pdf", "/home/ann/Board/Sets/saved_files/Board_Q1/deck.pdf"},
      {"\\opt\\Quillmark\\saved_files\\Board_Q1\\deck.pdf",
       "/home/ann/Board/Sets/saved_files/Board_Q1/deck.pdf"},
      {"/opt/Quillmark/saved_files\\Board_Q1/logo.png", "/home/ann/Board/Sets/saved_files/Board_Q1/logo.png"},
      {"/opt/Quillmark/saved_files2/Board_Q1/deck.pdf", std::nullopt},
      {"/opt/Quillmark/saved_files", std::nullopt},
      {"/opt/Quillmark/saved_filesBoard/deck.pdf", std::nullopt},
      {"opt/Quillmark/saved_files/Board_Q1/deck.pdf", std::nullopt},
      {"/home/ann/deck.pdf", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(repath_under(c.path, old_root, new_root), c.expected) << c.path;
  EXPECT_EQ(repath_under("/opt/deck.pdf", "", new_root), std::nullopt) << "no old root";
  // Lower case that changes the length of the text in UTF-8 (U+0130 becomes two code points).
  EXPECT_EQ(repath_under("/\xc4\xb0x/saved_files/S/\xc4\xb0.pdf", "/i\xcc\x87x/saved_files", "/n"),
            "/n/S/\xc4\xb0.pdf");
}

}  // namespace
}  // namespace quillmark::library
