/*
 * Supplies the offices that conversion tests run against, and tells by its prefix whether a file
 * name is a conversion's leftover. The counting office adds its count and delay, then hands the
 * start to the real one.
 */
#include "tests/support/fake_office.h"

#include <cstdlib>
#include <thread>

#include "conversion/temp_names.h"

namespace quillmark::testing {

std::unique_ptr<platform::OfficeInstance> CountingOffice::start() {
  // Counted before the delay and the real start, so a start that is still waiting or that fails is
  // included.
  ++starts;
  if (start_delay_.count() > 0) std::this_thread::sleep_for(start_delay_);
  return real_->start();
}

std::shared_ptr<platform::Office> missing_office() {
  platform::LibreOfficeOptions options;
  options.program_dir = "/nonexistent";
  return platform::make_libreoffice(options);
}

std::shared_ptr<platform::Office> shared_libreoffice() {
  // Built on the first call, and only once even when threads race for it. An empty TMPDIR counts
  // as unset.
  static std::shared_ptr<platform::Office> office = [] {
    platform::LibreOfficeOptions options;
    const char* tmpdir = std::getenv("TMPDIR");
    options.work_root = tmpdir && *tmpdir ? tmpdir : "/tmp";
    return platform::make_libreoffice(options);
  }();
  return office;
}

bool is_conversion_leftover(const std::string& name) {
  if (name.starts_with(platform::OFFICE_FOLDER_PREFIX)) return true;
  for (const char* prefix : conversion::CONVERSION_TEMP_PREFIXES) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace quillmark::testing
