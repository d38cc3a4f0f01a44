// Cryptographically secure randomness for ids, tokens and passwords.
#pragma once

#include <string>

namespace quillmark::platform {

// n random bytes from the operating system's secure source. Aborts if none is available:
// there is no safe fallback for a secret.
std::string random_bytes(size_t n);

// A version 4 UUID in its canonical 36-character form with hyphens.
std::string uuid4();

// n random bytes written as 2n lower-case hexadecimal digits.
std::string random_hex(size_t n);

}  // namespace quillmark::platform
