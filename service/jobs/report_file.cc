/*
 * Writes a report once and then hands it out to several paths. The build tries a file beside the
 * publish target, then one in the temporary folder, then a string, moving down this chain when a
 * file cannot be opened or the builder calls the fallback. Afterwards write_to renames the written
 * file to its own target, or copies the report from wherever file() finds it.
 */
#include "service/jobs/report_file.h"

#include <system_error>
#include <utility>

#include "platform/stack_thread.h"
#include "service/state/leftovers.h"

namespace quillmark::service {

namespace fs = std::filesystem;

namespace {

class StringOutput : public assembly::ReportOutput {
 public:
  explicit StringOutput(std::string& bytes) : bytes_(bytes) {}
  void write(const char* data, size_t size) override { bytes_.append(data, size); }

 private:
  std::string& bytes_;
};

void remove_unless_kept(const fs::path& path, bool kept) {
  std::error_code ignored;
  if (!kept && !path.empty()) fs::remove(path, ignored);
}

}  // namespace

TempReportName::TempReportName(const fs::path& folder)
    : path_(platform::make_temp_file(folder, REPORT_TEMP_PREFIX, ".pdf")) {
  // Made the owner's alone (0600), and the report written over it keeps that mode: every
  // account can list the temporary folder, and the board's report is nobody else's.
}

// The source's path is emptied, so its destructor removes nothing and one object owns the file.
TempReportName::TempReportName(TempReportName&& other) noexcept
    : path_(std::exchange(other.path_, {})), kept_(other.kept_) {}

TempReportName& TempReportName::operator=(TempReportName&& other) noexcept {
  if (this != &other) {
    remove_unless_kept(path_, kept_);
    path_ = std::exchange(other.path_, {});
    kept_ = other.kept_;
  }
  return *this;
}

TempReportName::~TempReportName() { remove_unless_kept(path_, kept_); }

ReportFile ReportFile::build(const assembly::ReportRequest& request, const fs::path& publish_target,
                             const fs::path& temp_folder) {
  ReportFile report;
  report.publish_target_ = publish_target;
  report.temp_folder_ = temp_folder;
  if (!publish_target.empty()) {
    try {
      report.published_.emplace(publish_target);
      report.output_ = std::make_unique<assembly::FileReportOutput>(*report.published_);
    } catch (const std::exception&) {
      report.publish_failure_ = std::current_exception();
    }
  }
  if (!report.output_) report.open_temp_report();
  auto fallback = [&report](const std::exception&) -> assembly::ReportOutput& { return report.fall_back(); };
  platform::run_with_stack([&] {
    report.written_ =
        assembly::build_board_report(request, *report.output_, assembly::default_report_parts(), fallback);
  });
  // A StringOutput refers to in_memory_ of this very object, so the output is dropped before the
  // report can be moved to the caller.
  report.output_.reset();
  return report;
}

// Called while the failure is being handled: the file beside the publish target gives way
// to the temporary report (the publication then fails with that reason), which gives way
// to memory.
assembly::ReportOutput& ReportFile::fall_back() {
  if (published_) {
    publish_failure_ = std::current_exception();
    published_.reset();
    return open_temp_report();
  }
  return keep_in_memory();
}

assembly::ReportOutput& ReportFile::open_temp_report() {
  try {
    TempReportName name(temp_folder_);
    // If this throws, the local name still owns the reserved file and removes it on the way out.
    temp_report_.emplace(name.path());
    temp_name_.emplace(std::move(name));
    output_ = std::make_unique<assembly::FileReportOutput>(*temp_report_);
    return *output_;
  } catch (const std::exception&) {
    return keep_in_memory();
  }
}

assembly::ReportOutput& ReportFile::keep_in_memory() {
  // With both optionals empty, file() gives none during the build, which sends copy_to to
  // in_memory_.
  temp_report_.reset();
  temp_name_.reset();
  in_memory_.clear();
  output_ = std::make_unique<StringOutput>(in_memory_);
  return *output_;
}

std::optional<fs::path> ReportFile::file() const {
  if (published_) return published_->temporary();
  if (temp_report_) return temp_report_->temporary();
  return committed_;
}

fs::path ReportFile::temp_report_name(const fs::path& folder) {
  if (!temp_name_) temp_name_.emplace(folder);
  return temp_name_->path();
}

void ReportFile::write_to(const fs::path& path) {
  // A failed publish file does not stop the build; its error surfaces when the publish target
  // itself is asked for, and other paths still get the report.
  if (path == publish_target_ && publish_failure_) std::rethrow_exception(publish_failure_);
  std::optional<platform::AtomicFile>* written = nullptr;
  if (published_ && published_->target() == path) written = &published_;
  if (temp_report_ && temp_report_->target() == path) written = &temp_report_;
  if (written) {
    platform::AtomicFile whole = std::move(**written);
    // Moving out of an optional's value leaves it engaged, so it is reset by hand; otherwise
    // file() would go on asking the moved-from object.
    written->reset();
    whole.commit();
    // Later copies read from here: after a rename to A, a call for B finds both optionals empty
    // and copies A.
    committed_ = path;
  } else {
    copy_to(path);
  }
  // Reached only when the write succeeded; after a throw the name is still removed with its owner.
  if (temp_name_ && temp_name_->path() == path) temp_name_->keep();
}

void ReportFile::copy_to(const fs::path& path) const {
  platform::AtomicFile copy(path);
  if (std::optional<fs::path> source = file()) {
    copy.copy_from(*source);
  } else {
    copy.write(in_memory_.data(), in_memory_.size());
  }
  copy.commit();
}

}  // namespace quillmark::service
