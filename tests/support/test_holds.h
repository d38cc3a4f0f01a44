// Holds the points of platform/test_hold.h from a test: the process (and every host it
// starts, which inherits the variable) waits at a held point until the test releases it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_files.h"

namespace quillmark::testing {

class TestHolds {
 public:
  TestHolds() : env_("QUILLMARK_TEST_HOLD_DIR", dir_.path().string()) {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
  }
  // Releases every point still held, so nothing waits on a test that has ended.
  ~TestHolds() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec)) {
      if (entry.path().extension() != ".reached") std::filesystem::remove(entry.path(), ec);
    }
  }
  TestHolds(const TestHolds&) = delete;
  TestHolds& operator=(const TestHolds&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }

  void hold(const std::string& point) { std::ofstream(dir_.path() / point).put('\n'); }
  void release(const std::string& point) { std::filesystem::remove(dir_.path() / point); }

  // How many times the point has been reached since the test began.
  int times_reached(const std::string& point) const {
    std::ifstream in(dir_.path() / (point + ".reached"));
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  // Waits until the point has been reached `times` times in all; false past the deadline.
  bool wait_reached(const std::string& point, int times = 1,
                    std::chrono::seconds deadline = std::chrono::seconds(60)) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (times_reached(point) < times) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace quillmark::testing
