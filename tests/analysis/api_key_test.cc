#include "analysis/api_key.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/json_file.h"
#include "tests/support/temp_files.h"

namespace quillmark::testing {
namespace {

using analysis::json;

TEST(ApiKey, ValidOnlyBeyondTwentyCharactersAfterTrimming) {
  struct Case {
    std::string key;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{std::string(20, 'k'), false},
                                         {std::string(21, 'k'), true},
                                         {"  " + std::string(21, 'k') + " \n", true},
                                         {"  " + std::string(20, 'k') + "\t\n", false},
                                         {"", false},
                                         {std::string(25, ' '), false}}) {
    EXPECT_EQ(analysis::_api_key_valid(c.key), c.valid) << "[" << c.key << "]";
  }
}

TEST(ApiKey, MaskShowsEightAndFourBeyondTwelveCharacters) {
  EXPECT_EQ(analysis::api_key_mask("sk-ant-abcdefg"),
            "sk-ant-a\xE2\x80\xA6"
            "defg");                                                               // 14
  EXPECT_EQ(analysis::api_key_mask("abcdefghijklm"), "abcdefgh\xE2\x80\xA6jklm");  // 13
  EXPECT_EQ(analysis::api_key_mask("abcdefghijkl"),
            "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");  // 12
  EXPECT_EQ(analysis::api_key_mask("a"), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  EXPECT_EQ(analysis::api_key_mask(""), "");
  EXPECT_EQ(analysis::api_key_mask(" abcdefghijk"), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2")
      << "12 as stored, untrimmed";
}

class ApiKeySettings : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path conf = dir.path() / "Quillmark" / "settings.json";
  platform::KeyStore keys{dir.path() / "Quillmark" / "secret.key"};
  const std::string key = "sk-ant-api03-abcdefghijklmnop";

  json settings() { return platform::read_json_file(conf).value_or(json()); }
  std::string file_text() { return platform::read_file(conf).value_or(""); }
};

TEST_F(ApiKeySettings, SettingsNeverHoldTheClearKeyAfterAWrite) {
  std::filesystem::create_directories(conf.parent_path());
  platform::write_json_file(conf, json{{"base_dir", "/data"}, {"anthropic_api_key", key}});
  EXPECT_EQ(analysis::_get_api_key(settings(), keys), key) << "an older file's clear key is still the key";

  json updated = settings();
  EXPECT_TRUE(analysis::reseal_api_key(updated, keys));
  platform::write_json_file(conf, updated);
  EXPECT_EQ(file_text().find("sk-ant"), std::string::npos) << file_text();
  EXPECT_FALSE(settings().contains("anthropic_api_key"));
  EXPECT_EQ(settings()["base_dir"], "/data");
  EXPECT_EQ(analysis::_get_api_key(settings(), keys), key);
  EXPECT_FALSE(analysis::reseal_api_key(updated, keys)) << "nothing left to seal";

  EXPECT_FALSE(analysis::store_api_key(conf, "  " + key + "\n", false, keys));
  EXPECT_EQ(file_text().find("sk-ant"), std::string::npos);
  EXPECT_EQ(analysis::_get_api_key(settings(), keys), key) << "stored trimmed";
}

TEST_F(ApiKeySettings, EmptyKeyRemovesItAndAcceptanceIsNeverTakenBack) {
  EXPECT_TRUE(analysis::store_api_key(conf, key, true, keys));
  EXPECT_TRUE(analysis::store_api_key(conf, "", false, keys));
  EXPECT_EQ(analysis::_get_api_key(settings(), keys), "");
  EXPECT_FALSE(settings().contains("anthropic_api_key_sealed"));
  EXPECT_TRUE(analysis::analysis_accepted(settings()));
}

TEST_F(ApiKeySettings, SealedKeyFromAnotherKeyFileIsNoKey) {
  analysis::store_api_key(conf, key, false, keys);
  json copied = settings();
  platform::KeyStore elsewhere(dir.path() / "other-user" / "secret.key");
  EXPECT_EQ(analysis::_get_api_key(copied, elsewhere), "");
  copied["anthropic_api_key"] = "sk-ant-clear-fallback-value";
  EXPECT_EQ(analysis::_get_api_key(copied, elsewhere), "")
      << "a sealed key that fails is not replaced by a clear one";
}

}  // namespace
}  // namespace quillmark::testing
