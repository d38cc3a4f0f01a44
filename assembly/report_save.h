// Saving the finished report, encrypted when its security record asks: into memory, or
// straight to where it goes.
#pragma once

#include <string>

#include <qpdf/QPDF.hh>

#include "assembly/report_options.h"
#include "platform/files.h"

namespace quillmark::assembly {

// The bytes of `pdf`. Stream data is written as it was read or made, never decoded and
// compressed again.
//
// `security` is the options' security record. With `encrypt` and at least one password,
// the standard security handler revision 6 (AES-256, metadata encrypted too) protects the
// report: the user password as given; the owner password trimmed, or, when that is empty
// or equal to the user password, 32 random hexadecimal digits that nobody is ever shown,
// so nobody can lift the restrictions. Permissions: printing (low and high quality) =
// can_print; copying = can_copy; accessibility = can_extract or can_copy; modifying,
// annotating, form filling and assembling = can_modify.
//
// `expected_size` (the sources' bytes, say) is room made for the output up front, so the
// buffer never has to grow by copying itself.
//
// `linearize` writes the file linearised ("fast web view") through the PDF library's own
// writer, slower than the report's writer, which writes every other report.
std::string save_report(QPDF& pdf, const ReportSecurity& security, size_t expected_size = 0,
                        bool linearize = false);

// Where a report is written: its bytes in order, from the first. A write that fails throws.
class ReportOutput {
 public:
  virtual ~ReportOutput() = default;
  virtual void write(const char* data, size_t size) = 0;
  // The last byte is written. A file can start putting it on disk meanwhile: the build
  // still frees its objects before the file is committed.
  virtual void all_written() {}
};

// The report written to a file as it is saved.
class FileReportOutput : public ReportOutput {
 public:
  explicit FileReportOutput(platform::AtomicFile& file) : file_(file) {}
  void write(const char* data, size_t size) override { file_.write(data, size); }
  void all_written() override { file_.start_flush(); }

 private:
  platform::AtomicFile& file_;
};

// The same report written to `output` as it is made, in large pieces, so that it is never
// held in memory whole. Returns the bytes written.
size_t save_report(QPDF& pdf, const ReportSecurity& security, ReportOutput& output, bool linearize = false);

}  // namespace quillmark::assembly
