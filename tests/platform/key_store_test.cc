#include "platform/key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/support/temp_files.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

TEST(KeyStore, SealedSecretOpensOnlyWithItsOwnKeyFile) {
  TempDir dir;
  platform::KeyStore mine(dir.path() / "Quillmark" / "secret.key");
  platform::KeyStore other(dir.path() / "other" / "secret.key");
  std::string sealed = mine.seal("sk-ant-secret-value-123");

  EXPECT_EQ(mine.unseal(sealed), "sk-ant-secret-value-123");
  EXPECT_EQ(sealed.find("sk-ant"), std::string::npos);
  EXPECT_NE(mine.seal("sk-ant-secret-value-123"), sealed) << "a fresh nonce each time";
  EXPECT_EQ(other.unseal(sealed), std::nullopt) << "no key file there: no key, and none is made";
  EXPECT_FALSE(fs::exists(other.key_file()));
  other.seal("x");
  EXPECT_EQ(other.unseal(sealed), std::nullopt) << "another user's key file";
}

TEST(KeyStore, KeyFileIsPrivateWholeAndMadeOnce) {
  TempDir dir;
  fs::path file = dir.path() / "Quillmark" / "secret.key";
  std::vector<std::thread> threads;
  std::vector<std::string> sealed(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&, i] { sealed[i] = platform::KeyStore(file).seal("secret " + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  platform::KeyStore store(file);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(store.unseal(sealed[i]), "secret " + std::to_string(i));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file left behind";
}

TEST(KeyStore, DamagedSealedTextsAndKeyFilesAreNoKey) {
  TempDir dir;
  fs::path file = dir.path() / "secret.key";
  platform::KeyStore store(file);
  std::string sealed = store.seal("sk-ant-secret");
  std::string flipped = sealed;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  for (const std::string& text : {flipped, sealed.substr(0, sealed.size() - 4), std::string("sk-ant-secret"),
                                  std::string(""), std::string("====")}) {
    EXPECT_EQ(store.unseal(text), std::nullopt) << text;
  }
  platform::write_file_atomic(file, "short");
  EXPECT_EQ(store.unseal(sealed), std::nullopt);
  EXPECT_THROW(store.seal("x"), std::runtime_error) << "an unusable key file is never replaced";
}

TEST(KeyStore, Base64RoundTripsAndRefusesWhatIsNotBase64) {
  for (const std::string& bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(platform::base64_decode(platform::base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(platform::base64_encode("foob"), "Zm9vYg==");
  for (const char* bad : {"Zm9vYg=", "Zm9v Yg==", "Zm=vYg==", "Zm9vYg=\n"}) {
    EXPECT_EQ(platform::base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quillmark::testing
