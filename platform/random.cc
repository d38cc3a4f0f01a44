/*
 * Turns bytes from OpenSSL's generator into the forms callers ask for: raw, hexadecimal and UUID.
 * Both text forms start from the raw one, so its abort on failure covers them too.
 */
#include "platform/random.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

namespace quillmark::platform {

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fprintf(stderr, "[error] no secure random source\n");
    std::abort();
  }
  return out;
}

static std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are read as unsigned so that one from 0x80 up shifts to an index of 8 to 15, never a
  // negative one: 0xA7 becomes "a7".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

std::string random_hex(size_t n) { return to_hex(random_bytes(n)); }

std::string uuid4() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace quillmark::platform
