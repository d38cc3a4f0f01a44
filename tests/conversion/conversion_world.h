// A world of its own for conversion tests: TEMP and LOCALAPPDATA inside one folder, and a
// documents folder outside TEMP (sources in the temporary folder never get a sidecar).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmark::testing {

class ConversionWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("quillmark_conv_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    for (const char* d : {"tmp", "appdata", "docs", "office"}) std::filesystem::create_directories(root_ / d);
    ::setenv("TEMP", (root_ / "tmp").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root_ / "appdata").c_str(), 1);
    docs_ = root_ / "docs";
  }
  void TearDown() override {
    ::unsetenv("TEMP");
    ::unsetenv("LOCALAPPDATA");
    std::filesystem::remove_all(root_);
  }
  // What the temporary folder holds: every path of a conversion deletes its files.
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "tmp"))
      out.push_back(e.path().filename());
    return out;
  }
  static void set_mtime(const std::filesystem::path& p, double seconds) {
    struct timespec t[2];
    t[0].tv_sec = static_cast<time_t>(seconds);
    t[0].tv_nsec = static_cast<long>((seconds - static_cast<double>(t[0].tv_sec)) * 1e9);
    t[1] = t[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  }

  std::filesystem::path root_, docs_;
};

}  // namespace quillmark::testing
