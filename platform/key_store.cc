/*
 * Seals secrets into base64 text with AES-256-GCM under a 32-byte key kept in a file, and opens
 * them again. Sealing makes the key file on first need; unsealing only reads it and answers every
 * failure with nothing. The bytes under the base64 are MAGIC, nonce, ciphertext and tag, in that
 * order, and both directions must agree on it. The key is read from disk for each call and wiped
 * from its buffer after the cipher has run.
 */
#include "platform/key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/paths.h"
#include "platform/random.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

namespace {

// The sizes AES-256-GCM is used with here. They fix the sealed layout, so changing one makes text
// sealed earlier unreadable.
constexpr size_t KEY_BYTES = 32;
constexpr size_t NONCE_BYTES = 12;
constexpr size_t TAG_BYTES = 16;
// Names the format, so a later one can be told apart, and is bound into the tag.
constexpr std::string_view MAGIC = "QMK1";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Closes a descriptor when the scope ends.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::runtime_error key_file_error(const fs::path& file, const std::string& what, int err) {
  return std::runtime_error("Cannot " + what + " the key file " + file.string() + ": " + std::strerror(err));
}

// Returns the key only from a regular file of exactly KEY_BYTES. O_NOFOLLOW refuses a symbolic
// link as the last path component, and the checks use the open descriptor, so they describe the
// very file that is then read.
std::optional<std::string> read_exactly_key(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(KEY_BYTES)) {
    return std::nullopt;
  }
  std::string key(KEY_BYTES, '\0');
  size_t got = 0;
  while (got < KEY_BYTES) {
    ssize_t n = ::read(fd.fd, key.data() + got, KEY_BYTES - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance when it was shortened after the size check; a
    // partial key is never returned.
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return key;
}

// Writes the key to a private temporary file and links it into place, so the key file
// appears whole or not at all, and two processes making it at once agree on one key.
void create_key_file(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // The temporary name stays in the key's own folder because a hard link cannot cross file
  // systems.
  fs::path temp = file;
  temp += ".new-" + random_hex(8);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0) throw key_file_error(file, "create", errno);
  std::string key = random_bytes(KEY_BYTES);
  bool written =
      ::write(fd.fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd.fd) == 0;
  // Saved before the clean-up calls below, which may overwrite errno.
  int write_errno = errno;
  OPENSSL_cleanse(key.data(), key.size());
  if (!written) {
    ::unlink(temp.c_str());
    throw key_file_error(file, "write", write_errno);
  }
  int linked = ::link(temp.c_str(), file.c_str());
  int link_errno = errno;
  ::unlink(temp.c_str());
  // link() never replaces an existing name, unlike rename(). EEXIST means another process got
  // there first; its key stands, this one is dropped, and the caller reads the file back to get
  // the winner.
  if (linked != 0 && link_errno != EEXIST) throw key_file_error(file, "create", link_errno);
}

std::string cipher_failure() { return "The secret could not be sealed (cipher failure)"; }

}  // namespace

KeyStore::KeyStore(fs::path key_file) : key_file_(std::move(key_file)) {}

fs::path KeyStore::default_key_file() {
  // The same fallback as the settings file: the application folder when no per-user data
  // folder can be had.
  fs::path base = local_app_data();
  if (base.empty()) base = app_dir();
  return base / "Quillmark" / "secret.key";
}

std::optional<std::string> KeyStore::read_key() const { return read_exactly_key(key_file_); }

std::string KeyStore::read_or_create_key() const {
  if (auto key = read_key()) return *key;
  if (::access(key_file_.c_str(), F_OK) == 0) {
    // A key file that is there but unusable is never replaced: secrets sealed under it would
    // be lost for good.
    throw std::runtime_error("The key file " + key_file_.string() + " is not a 32-byte key");
  }
  create_key_file(key_file_);
  // Read back rather than taken from create_key_file, since the key now in place may be another
  // process's.
  if (auto key = read_key()) return *key;
  throw std::runtime_error("The key file " + key_file_.string() + " cannot be read back");
}

std::string KeyStore::seal(std::string_view secret) const {
  std::string key = read_or_create_key();
  std::string nonce = random_bytes(NONCE_BYTES);
  std::string out(MAGIC);
  out += nonce;
  // GCM ciphertext is as long as the plaintext. A 5-byte secret starts at offset 16 (4 + 12), its
  // tag follows at 21, and the whole is 37 bytes.
  size_t body_at = out.size();
  out.resize(body_at + secret.size() + TAG_BYTES);
  auto* body = reinterpret_cast<unsigned char*>(out.data() + body_at);

  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // The order matters: the cipher is chosen without a key first, so that the nonce length is set
  // before key and nonce go in. The update with a null output feeds MAGIC in as authenticated
  // data, which is covered by the tag but not encrypted. The tag exists only after the final call.
  bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                        static_cast<int>(MAGIC.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, body + secret.size()) == 1;
  // Wiped before the result is looked at, so the failure path leaves no key behind either.
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) throw std::runtime_error(cipher_failure());
  return base64_encode(out);
}

std::optional<std::string> KeyStore::unseal(std::string_view sealed) const {
  auto raw = base64_decode(sealed);
  // The length test also keeps the subtraction for body_size below from wrapping around. Exactly
  // 32 bytes is valid and stands for an empty secret.
  if (!raw || raw->size() < MAGIC.size() + NONCE_BYTES + TAG_BYTES ||
      raw->compare(0, MAGIC.size(), MAGIC) != 0) {
    return std::nullopt;
  }
  // Uses read_key, not read_or_create_key: a freshly made key could not open anything sealed
  // before.
  auto key = read_key();
  if (!key) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(raw->data() + MAGIC.size());
  size_t body_at = MAGIC.size() + NONCE_BYTES;
  size_t body_size = raw->size() - body_at - TAG_BYTES;
  const auto* body = reinterpret_cast<const unsigned char*>(raw->data() + body_at);
  std::string tag = raw->substr(body_at + body_size);
  std::string secret(body_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(secret.data());

  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // Mirrors the steps in seal, with the same MAGIC as authenticated data. The update already
  // writes plaintext, but it is unverified until the final call has compared the tag, so nothing
  // in `secret` may be used before `ok` is known.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                               reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                              static_cast<int>(MAGIC.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(body_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return std::nullopt;
  }
  return secret;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for every three bytes, rounded up: 37 bytes give 13 groups, or 52 characters.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Checked here because EVP_DecodeBlock is more lenient, for example trimming leading white
  // space. Once a '=' has been seen, only another '=' may follow.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      if (i + 2 < text.size()) return std::nullopt;  // padding only in the last two places
      ++padding;
    } else if (!alphabet || padding > 0) {
      return std::nullopt;
    }
  }
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: 52
  // characters with two '=' decode to 39 bytes, of which 37 are real.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace quillmark::platform
