// Offices a test gives the code under test: the real LibreOffice counting its starts (and,
// on request, slow to start), and an Office that is not installed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/office.h"

namespace quillmark::testing {

class CountingOffice : public platform::Office {
 public:
  explicit CountingOffice(std::shared_ptr<platform::Office> real,
                          std::chrono::milliseconds start_delay = std::chrono::milliseconds(0))
      : real_(std::move(real)), start_delay_(start_delay) {}
  bool installed() const override { return real_->installed(); }
  std::unique_ptr<platform::OfficeInstance> start() override;

  std::atomic<int> starts{0};

 private:
  std::shared_ptr<platform::Office> real_;
  std::chrono::milliseconds start_delay_;
};

// An Office on a machine without LibreOffice: installed() is false and every start fails.
std::shared_ptr<platform::Office> missing_office();

// One real LibreOffice for every test of a program: each batch still starts an instance of
// its own, but the UNO module is loaded once. Its instances live under TMPDIR (not TEMP,
// which each test sets to a folder of its own that goes with the test).
std::shared_ptr<platform::Office> shared_libreoffice();

// Whether a file in the temporary folder is what a conversion leaves when it does not
// clean up (a copy for Office, an output, a trimmed workbook, an instance's folder).
bool is_conversion_leftover(const std::string& name);

}  // namespace quillmark::testing
