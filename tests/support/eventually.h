// Waiting in a test for something that surely comes: a condition checked until it holds,
// never a pause that hopes the machine is fast enough.
#pragma once

#include <chrono>
#include <thread>

namespace quillmark::testing {

// How long a test waits for what surely comes: long, since CI may be a loaded machine of
// two cores. Only a test that fails waits it out.
inline constexpr std::chrono::seconds PATIENCE{60};

// Checks `done` every 10 ms until it holds or `limit` has passed; whether it held.
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quillmark::testing
