#include "analysis/analysis_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/files.h"
#include "tests/support/temp_files.h"

namespace quillmark::testing {
namespace {

using analysis::CacheDocument;
using analysis::json;

// Only the path is filled in, so the identity comes from it. The default time ends in .25, which a
// double holds exactly.
CacheDocument document(const std::string& path, json mtime = 1712345678.25) {
  return {path, "", "", std::move(mtime)};
}

TEST(AnalysisCacheKey, IdentityIsTheFirstNamePresentTrimmedAndLowerCased) {
  // The path wins over both other names. The bytes C3 84 turning into C3 A4 show that lower-casing
  // covers letters outside ASCII too.
  EXPECT_EQ(analysis::_analysis_cache_ident({"  C:\\Docs\\Q3 \xC3\x84RZTE.pdf ", "orig.pdf", "name.pdf", 1}),
            "c:\\docs\\q3 \xC3\xa4rzte.pdf");
  // A path of blanks counts as absent, so the next name is used.
  EXPECT_EQ(analysis::_analysis_cache_ident({"  ", "Orig.PDF", "name.pdf", 1}), "orig.pdf");
  EXPECT_EQ(analysis::_analysis_cache_ident({"", "", "Name.pdf", 1}), "name.pdf");
  EXPECT_EQ(analysis::_analysis_cache_ident({"", " ", "", 1}), "");
}

TEST(AnalysisCacheKey, ModificationTimeIsWrittenInItsExactNumberForm) {
  struct Case {
    json mtime;
    std::optional<std::string> text;
  };
  for (const Case& c : std::vector<Case>{{1712345678.25, "1712345678.25"},
                                         {1712345678.0, "1712345678.0"},
                                         {1712345678, "1712345678"},
                                         {0.1, "0.1"},
                                         {1712345678.123456, "1712345678.123456"},
                                         {1e16, "1e+16"},
                                         {0.00015, "0.00015"},
                                         {1.5e-5, "1.5e-05"},
                                         {"1712345678.5", "1712345678.5"},
                                         {"0", "0"},
                                         {0, std::nullopt},
                                         {0.0, std::nullopt},
                                         {"", std::nullopt},
                                         {nullptr, std::nullopt},
                                         {true, std::nullopt}}) {
    EXPECT_EQ(analysis::mtime_key_text(c.mtime), c.text) << c.mtime.dump();
  }
}

TEST(AnalysisCacheKey, KeyIsTheDigestOfTheSixTexts) {
  // The exact digest pins the whole recipe: a change in the order, joining or number form of the
  // parts would give new keys, and entries already stored would no longer be found.
  EXPECT_EQ(analysis::_analysis_cache_key(document("C:\\Docs\\Q3.pdf"), "Summarise revenue.", "paragraph",
                                          "executive", "analyze"),
            "f49a3560188e69d04ed7bb8dbb993e5e4a39ab4ed5b20d50052532020e9287ea");
  auto base = analysis::_analysis_cache_key(document("a.pdf"), "i", "paragraph", "executive", "analyze");
  // Each variant changes just one of the six inputs, so an input left out of the digest shows up
  // as a key equal to the base.
  for (const auto& other :
       {analysis::_analysis_cache_key(document("b.pdf"), "i", "paragraph", "executive", "analyze"),
        analysis::_analysis_cache_key(document("a.pdf", 1712345679.25), "i", "paragraph", "executive",
                                      "analyze"),
        analysis::_analysis_cache_key(document("a.pdf"), "j", "paragraph", "executive", "analyze"),
        analysis::_analysis_cache_key(document("a.pdf"), "i", "page", "executive", "analyze"),
        analysis::_analysis_cache_key(document("a.pdf"), "i", "paragraph", "boardroom", "analyze"),
        analysis::_analysis_cache_key(document("a.pdf"), "i", "paragraph", "executive", "summarize")}) {
    EXPECT_NE(other, base);
  }
  // Without a name or a usable time there is no key at all, so documents that cannot be told apart
  // never share an entry.
  EXPECT_EQ(analysis::_analysis_cache_key(document(""), "i", "paragraph", "executive", "analyze"),
            std::nullopt);
  EXPECT_EQ(analysis::_analysis_cache_key(document("a.pdf", nullptr), "i", "p", "e", "a"), std::nullopt);
  EXPECT_EQ(analysis::_analysis_cache_key(document("a.pdf", 0), "i", "p", "e", "a"), std::nullopt);
}

class AnalysisCacheFile : public ::testing::Test {
 protected:
  // Must stay above the file path, which is built from it: members are initialised in the order
  // they are declared.
  TempDir dir;
  std::filesystem::path file = dir.path() / "analysis_cache.json";
  // The six numbers all differ, so two fields swapped on the way to the file or back would be
  // noticed.
  analysis::AnalysisStats stats{900, 42, 5000, 260, 2000, 18000, false, false};

  void store(const CacheDocument& doc, const std::string& key, const std::string& text) {
    analysis::_store_analysis_cache(file, doc, key, text, stats, "2026-03-31T14:05:09", "Q3 Finance");
  }
};

TEST_F(AnalysisCacheFile, StoreKeepsOneEntryPerDocumentAndWritesOneLine) {
  CacheDocument q3 = document("C:\\Docs\\Q3.pdf");
  store(q3, "k-old-tone", "Old.");
  store(document("other.pdf"), "k-other", "Other.");
  store(q3, "k-new-tone", "New \xE2\x80\x94 text.");

  json cache = analysis::_load_analysis_cache(file);
  EXPECT_FALSE(cache.contains("k-old-tone"));
  EXPECT_TRUE(cache.contains("k-other"));
  auto entry = analysis::lookup_analysis_cache(file, "k-new-tone");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ident, "c:\\docs\\q3.pdf");
  EXPECT_EQ(entry->text, "New \xE2\x80\x94 text.");
  EXPECT_EQ(entry->stats, stats);
  EXPECT_EQ(entry->cached_at, "2026-03-31T14:05:09");
  EXPECT_EQ(entry->doc_title, "Q3 Finance");
  EXPECT_EQ(analysis::lookup_analysis_cache(file, "k-missing"), std::nullopt);

  std::string text = platform::read_file(file).value();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(
      text.find("\"k-new-tone\": {\"ident\": \"c:\\\\docs\\\\q3.pdf\", \"text\": \"New \\u2014 text.\", "
                "\"stats\": {\"input_tokens\": 900, \"output_tokens\": 42, \"input_chars\": 5000, "
                "\"output_chars\": 260, \"max_tokens\": 2000, \"max_chars\": 18000, \"truncated_tokens\": "
                "false, \"truncated_chars\": false}, \"cached_at\": \"2026-03-31T14:05:09\", \"doc_title\": "
                "\"Q3 Finance\"}"),
      std::string::npos)
      << text;
}

TEST_F(AnalysisCacheFile, UnreadableFileMissesAndTheNextStoreStartsAfresh) {
  for (const std::string& content :
       {std::string("{not json"), std::string("[1,2]"), std::string("\xff\xfe")}) {
    platform::write_file_atomic(file, content);
    EXPECT_EQ(analysis::_load_analysis_cache(file), json::object());
    EXPECT_EQ(analysis::lookup_analysis_cache(file, "k"), std::nullopt);
    store(document("a.pdf"), "k", "Fresh.");
    EXPECT_EQ(analysis::_load_analysis_cache(file).size(), 1u);
  }
  platform::write_file_atomic(file, R"({"k": {"text": 5}, "j": "text"})");
  EXPECT_EQ(analysis::lookup_analysis_cache(file, "k"), std::nullopt);
  EXPECT_EQ(analysis::lookup_analysis_cache(file, "j"), std::nullopt);
}

TEST_F(AnalysisCacheFile, WriteFailureIsIgnored) {
  std::filesystem::path folder_in_the_way = dir.path() / "in-the-way";
  // A folder that is not empty stands where the file should go, so the write cannot succeed.
  std::filesystem::create_directories(folder_in_the_way / "x");
  EXPECT_NO_THROW(
      analysis::_store_analysis_cache(folder_in_the_way, document("a.pdf"), "k", "t", stats, "", ""));
}

// Calls can be nested: numbered(numbered("k", 3, "-"), 4) gives "k3-4".
std::string numbered(const std::string& prefix, int i, const std::string& suffix = "") {
  std::string out = prefix;
  out += std::to_string(i);
  out += suffix;
  return out;
}

TEST_F(AnalysisCacheFile, ConcurrentStoresLoseNoEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // Each thread stores its own document five times, each time under a new key.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        store(document(numbered("doc", i, ".pdf")), numbered(numbered("k", i, "-"), round),
              numbered("Text ", round));
      }
    });
  }
  for (auto& t : threads) t.join();
  json cache = analysis::_load_analysis_cache(file);
  // Forty stores leave eight entries, one per document. If two threads read the file and then both
  // wrote it, one's entry would be lost and the count or a last key, such as k3-4, would be
  // missing.
  EXPECT_EQ(cache.size(), 8u) << cache.dump();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(cache.contains(numbered("k", i, "-4"))) << i;
}

}  // namespace
}  // namespace quillmark::testing
