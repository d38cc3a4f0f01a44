// The report of one generation on disk. The build writes it once, straight to its file:
// beside the publish target when there is one, else (or when that file cannot be written)
// as the session's temporary report; the other copies (the temporary report, the archive)
// are made from that file by the file system, so the report is never held in memory whole.
// Only when no file at all can be written does it stay in memory, and is delivered from
// there as before.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "assembly/report.h"
#include "platform/files.h"

namespace quillmark::service {

// An empty temporary report file (REPORT_TEMP_PREFIX, readable as any file of the user)
// reserved for the report; removed when dropped, unless kept.
class TempReportName {
 public:
  // Throws std::system_error when the folder cannot take it.
  explicit TempReportName(const std::filesystem::path& folder);
  TempReportName(TempReportName&& other) noexcept;
  TempReportName& operator=(TempReportName&& other) noexcept;
  TempReportName(const TempReportName&) = delete;
  TempReportName& operator=(const TempReportName&) = delete;
  ~TempReportName();

  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

class ReportFile {
 public:
  // Builds the report into its file: beside `publish_target` ("" for none), else in
  // `temp_folder`. Throws what the build throws.
  static ReportFile build(const assembly::ReportRequest& request, const std::filesystem::path& publish_target,
                          const std::filesystem::path& temp_folder);

  int pages() const { return written_.pages; }
  // The whole report's file; none while it is only in memory (then bytes()).
  std::optional<std::filesystem::path> file() const;
  const std::string& bytes() const { return in_memory_; }

  // The temporary report's name: the one the build wrote, else a new one in `folder`.
  std::filesystem::path temp_report_name(const std::filesystem::path& folder);

  // Puts the report at `path`, whole or not at all (the modes of write_file_atomic): the
  // file written for `path` is renamed there, or else the report is copied. Throws what
  // the write throws, or what the build met writing the file for `path`.
  void write_to(const std::filesystem::path& path);

 private:
  ReportFile() = default;
  assembly::ReportOutput& fall_back();
  assembly::ReportOutput& open_temp_report();
  assembly::ReportOutput& keep_in_memory();
  void copy_to(const std::filesystem::path& path) const;

  std::filesystem::path publish_target_;
  std::filesystem::path temp_folder_;
  std::optional<platform::AtomicFile> published_;  // written beside the publish target
  std::exception_ptr publish_failure_;             // why it could not be
  std::optional<TempReportName> temp_name_;
  std::optional<platform::AtomicFile> temp_report_;  // written as the temporary report
  std::optional<std::filesystem::path> committed_;   // where a written file went
  std::string in_memory_;
  std::unique_ptr<assembly::ReportOutput> output_;  // where the build writes; only during it
  assembly::WrittenReport written_;
};

}  // namespace quillmark::service
