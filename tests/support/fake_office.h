// Offices a test gives the code under test: the real LibreOffice counting its starts (and,
// on request, slow to start), and an Office that is not installed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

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

}  // namespace quillmark::testing
