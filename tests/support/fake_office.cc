#include "tests/support/fake_office.h"

#include <thread>

namespace quillmark::testing {

std::unique_ptr<platform::OfficeInstance> CountingOffice::start() {
  ++starts;
  if (start_delay_.count() > 0) std::this_thread::sleep_for(start_delay_);
  return real_->start();
}

std::shared_ptr<platform::Office> missing_office() {
  platform::LibreOfficeOptions options;
  options.program_dir = "/nonexistent";
  return platform::make_libreoffice(options);
}

}  // namespace quillmark::testing
