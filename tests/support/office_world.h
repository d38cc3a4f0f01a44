// The fixture of tests that convert through the real LibreOffice and the real service: TEMP
// apart from the documents' folder (files in the temporary folder never get a sidecar), a
// fake file dialog, Office counting its starts, and a check after each test that no
// conversion left a file behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "conversion/diagnostics.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_office.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {

class OfficeWorld : public ::testing::Test {
 protected:
  OfficeWorld()
      : temp_(root_.path() / "tmp"), temp_env_("TEMP", temp_.string()), docs_(root_.path() / "docs") {
    std::filesystem::create_directories(temp_);
    std::filesystem::create_directories(docs_);
    ts_ = std::make_unique<TestService>();
    office_ = std::make_shared<CountingOffice>(shared_libreoffice());
    ts_->env().set_office(office_);
    ts_->env().set_desktop(desktop_);
    ts_->service().progress().set_publish_pause(std::chrono::milliseconds(0));
    conversion::_diag_clear();
  }
  void SetUp() override {
    ASSERT_TRUE(office_->installed()) << "LibreOffice is not installed (scripts/install-deps.sh)";
  }
  void TearDown() override {
    // Every temporary copy and output is gone, and no office is left running.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(temp_)) {
      if (is_conversion_leftover(e.path().filename())) left.push_back(e.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }

  // Adds files chosen in the file dialog to the session `token` (a new one when empty);
  // the answer of /browse.
  json browse_files(const std::vector<std::filesystem::path>& files, const std::string& token = "") {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.string());
    desktop_->answer({platform::DialogOutcome::chosen, paths, ""});
    json body = json::object();
    if (!token.empty()) body["token"] = token;
    auto answer = ts_->post_json("/browse", body);
    EXPECT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["errors"], json::array()) << answer.text;
    return answer.body;
  }

  TempDir root_;
  std::filesystem::path temp_;
  ScopedEnv temp_env_;
  std::filesystem::path docs_;
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  std::shared_ptr<CountingOffice> office_;
  std::unique_ptr<TestService> ts_;
};

}  // namespace quillmark::testing
