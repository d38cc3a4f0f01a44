#include "assembly/report_save.h"

#include <optional>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFWriter.hh>

#include "assembly/pdf_writer.h"
#include "assembly/report_options.h"
#include "platform/random.h"
#include "platform/text.h"

namespace quillmark::assembly {

namespace {

// Object streams are small and written once; the fastest zlib level costs a few per cent of
// their size and saves most of the time spent compressing them. No stream of a source is
// ever compressed again (see save_report), so this setting touches nothing else. Set while
// the process starts, before any thread can be compressing.
const bool fast_flate = (Pl_Flate::setCompressionLevel(1), true);

// The protection the security record asks for, if any.
std::optional<Aes256Protection> protection_of(const ReportSecurity& security) {
  const std::string& user = security.user_password;
  const std::string& owner_given = security.owner_password;
  if (!security.encrypt || (user.empty() && owner_given.empty())) return std::nullopt;
  Aes256Protection protection;
  protection.user_password = user;
  protection.owner_password = platform::trim(owner_given);
  if (protection.owner_password.empty() || protection.owner_password == user)
    protection.owner_password = platform::random_hex(16);
  const bool can_copy = security.can_copy;
  const bool can_modify = security.can_modify;
  // Revision 6 always grants extraction for accessibility, so can_extract changes nothing.
  protection.permissions = revision6_permissions(/*allow_extract=*/can_copy, /*allow_assemble=*/can_modify,
                                                 /*allow_annotate_and_form=*/can_modify,
                                                 /*allow_form_filling=*/can_modify,
                                                 /*allow_modify_other=*/can_modify, security.can_print);
  return protection;
}

// Hands what the library's writer makes to a sink in pieces of about a megabyte: the writer
// gives it a few bytes at a time.
class SinkPipeline : public Pipeline {
 public:
  static constexpr size_t PIECE = 1 << 20;
  explicit SinkPipeline(const PdfSink& sink) : Pipeline("report output", nullptr), sink_(sink) {
    buffer_.reserve(PIECE);
  }
  void write(unsigned char const* data, size_t size) override {
    buffer_.append(reinterpret_cast<const char*>(data), size);
    if (buffer_.size() >= PIECE) flush();
  }
  void finish() override { flush(); }
  void flush() {
    if (buffer_.empty()) return;
    sink_(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  const PdfSink& sink_;
  std::string buffer_;
};

bool permits(int permissions, int bit) { return (permissions & (1 << (bit - 1))) != 0; }

// A linearised file, which only the library's writer makes: the first page's objects and the
// hint tables up front, so a viewer shows the first page before the rest has arrived. The
// same streams as stored, the same object streams, the same protection.
void write_linearized(QPDF& pdf, const std::optional<Aes256Protection>& protection, const PdfSink& sink) {
  SinkPipeline pipeline(sink);
  QPDFWriter writer(pdf);
  writer.setOutputPipeline(&pipeline);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setCompressStreams(false);
  writer.setObjectStreamMode(qpdf_o_generate);
  writer.setLinearization(true);
  if (protection) {
    const int p = protection->permissions;
    writer.setR6EncryptionParameters(
        protection->user_password.c_str(), protection->owner_password.c_str(),
        /*allow_accessibility=*/permits(p, 10), /*allow_extract=*/permits(p, 5),
        /*allow_assemble=*/permits(p, 11),
        /*allow_annotate_and_form=*/permits(p, 6),
        /*allow_form_filling=*/permits(p, 9), /*allow_modify_other=*/permits(p, 4),
        permits(p, 12) ? qpdf_r3p_full : (permits(p, 3) ? qpdf_r3p_low : qpdf_r3p_none),
        /*encrypt_metadata_aes=*/true);
  }
  writer.write();
  pipeline.flush();
}

void write_report(QPDF& pdf, const ReportSecurity& security, bool linearize, const PdfSink& sink) {
  if (linearize) {
    write_linearized(pdf, protection_of(security), sink);
  } else {
    write_pdf(pdf, protection_of(security), sink);
  }
}

}  // namespace

std::string save_report(QPDF& pdf, const ReportSecurity& security, size_t expected_size, bool linearize) {
  std::string out;
  out.reserve(expected_size + expected_size / 8 + 65536);
  write_report(pdf, security, linearize, [&out](const char* data, size_t size) { out.append(data, size); });
  return out;
}

size_t save_report(QPDF& pdf, const ReportSecurity& security, ReportOutput& output, bool linearize) {
  size_t written = 0;
  write_report(pdf, security, linearize, [&](const char* data, size_t size) {
    output.write(data, size);
    written += size;
  });
  output.all_written();
  return written;
}

}  // namespace quillmark::assembly
