// Per-user protection of a secret kept in a settings file (the Anthropic API key).
//
// A secret is sealed with AES-256-GCM under a random 32-byte key that lives in its own file
// of mode 0600 in the Quillmark folder; the settings file holds only the sealed text (Base64).
// Only someone who can read that key file can open the secret, so a settings file copied to
// another account or machine holds no usable key. The key file is made once, whole, the
// first time a secret is sealed, and never rewritten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::platform {

class KeyStore {
 public:
  // `key_file` need not exist yet. Thread-safe; no state besides the file.
  explicit KeyStore(std::filesystem::path key_file);

  // The key file of this user: Quillmark/secret.key in the per-user data folder (in the
  // application folder when there is none).
  static std::filesystem::path default_key_file();

  // The secret sealed under the key file's key (made now when there is none), as Base64
  // text. Throws std::runtime_error naming the key file when it cannot be made or read;
  // the message never holds the secret.
  std::string seal(std::string_view secret) const;

  // The secret back, or nothing when the text was not sealed under this key file's key
  // (another user's, a damaged text, no key file). Never makes a key file.
  std::optional<std::string> unseal(std::string_view sealed) const;

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  std::optional<std::string> read_key() const;
  std::string read_or_create_key() const;

  std::filesystem::path key_file_;
};

// Base64 (standard alphabet, with padding) and its strict inverse (nothing for any
// character outside the alphabet, a bad length or bad padding).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quillmark::platform
