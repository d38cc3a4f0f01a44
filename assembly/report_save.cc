#include "assembly/report_save.h"

#include <exception>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFWriter.hh>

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

using platform::text_member;

bool flag(const json& security, const char* key) { return platform::truthy_member(security, key); }

// The writer's many small pieces gathered into large writes. The writer finishes its
// pipelines after every stream, and from destructors, where an exception would end the
// process: so finish() sends nothing, a failure of the output is kept (nothing more is sent
// after it), and end() sends the rest and raises that failure once the writer is done.
class OutputPipeline : public Pipeline {
 public:
  explicit OutputPipeline(ReportOutput& output) : Pipeline("report", nullptr), output_(output) {
    buffer_.reserve(BUFFER_BYTES);
  }
  void write(const unsigned char* data, size_t size) override {
    if (buffer_.size() + size > BUFFER_BYTES) flush();
    if (size >= BUFFER_BYTES) {
      send(reinterpret_cast<const char*>(data), size);
    } else {
      buffer_.append(reinterpret_cast<const char*>(data), size);
    }
  }
  void finish() override {}
  size_t written() const { return written_; }
  void end() {
    flush();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr size_t BUFFER_BYTES = size_t{1} << 20;
  void flush() {
    send(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void send(const char* data, size_t size) {
    if (failure_ || size == 0) return;
    try {
      output_.write(data, size);
      written_ += size;
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  ReportOutput& output_;
  std::string buffer_;
  size_t written_ = 0;
  std::exception_ptr failure_;
};

// The writer set up for the report: streams as stored, object streams, encryption.
void write_report(QPDF& pdf, const json& security, Pipeline& sink) {
  QPDFWriter writer(pdf);
  writer.setOutputPipeline(&sink);
  // Every stream passes through byte for byte. Asked to compress, the writer would decode
  // any stream whose /Filter is an array and compress it again, which costs several times
  // the whole merge; the streams the report adds are a few bytes each.
  writer.setStreamDataMode(qpdf_s_preserve);
  // Page dictionaries, resources, links and outline entries go into compressed object
  // streams: the report's own additions then cost a fraction of their bytes, and the
  // sources' dictionaries shrink as well, so the report is no larger than a plain merge.
  writer.setObjectStreamMode(qpdf_o_generate);

  const std::string user = text_member(security, "user_password");
  const std::string owner_given = text_member(security, "owner_password");
  if (flag(security, "encrypt") && (!user.empty() || !owner_given.empty())) {
    std::string owner = platform::trim(owner_given);
    if (owner.empty() || owner == user) owner = platform::random_hex(16);
    const bool can_copy = flag(security, "can_copy");
    const bool can_modify = flag(security, "can_modify");
    writer.setR6EncryptionParameters(user.c_str(), owner.c_str(),
                                     /*allow_accessibility=*/can_copy || flag(security, "can_extract"),
                                     /*allow_extract=*/can_copy,
                                     /*allow_assemble=*/can_modify,
                                     /*allow_annotate_and_form=*/can_modify,
                                     /*allow_form_filling=*/can_modify,
                                     /*allow_modify_other=*/can_modify,
                                     flag(security, "can_print") ? qpdf_r3p_full : qpdf_r3p_none,
                                     /*encrypt_metadata_aes=*/true);
  }
  writer.write();
}

}  // namespace

std::string save_report(QPDF& pdf, const json& security, size_t expected_size) {
  std::string out;
  out.reserve(expected_size + expected_size / 8 + 65536);
  Pl_String sink("report", nullptr, out);
  write_report(pdf, security, sink);
  return out;
}

size_t save_report(QPDF& pdf, const json& security, ReportOutput& output) {
  OutputPipeline sink(output);
  write_report(pdf, security, sink);
  sink.end();
  output.all_written();
  return sink.written();
}

}  // namespace quillmark::assembly
