// The report's own PDF writer. The general writer of the PDF library renders every object
// token by token through a chain of filters, twice for objects that go into object streams,
// and encrypts sixteen bytes per call: on a long report that is most of the build. This one
// writes the same kind of file (stream data as stored, every other object in compressed
// object streams, a cross-reference stream, optionally AES-256) in one pass: the streams,
// encrypted, and the object streams are made on other threads, several at once, while this
// one writes them in order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <qpdf/QPDF.hh>

namespace quillmark::assembly {

// What the standard security handler of revision 6 (AES-256) needs. Every string and
// stream is encrypted, metadata too.
struct Aes256Protection {
  std::string user_password;
  std::string owner_password;
  int permissions = -4;  // the /P value
};

// The /P value for a revision 6 handler: bits 1 and 2 clear, bit 10 (accessibility, which
// later revisions always grant) set, the others cleared as the flags say.
int revision6_permissions(bool allow_extract, bool allow_assemble, bool allow_annotate_and_form,
                          bool allow_form_filling, bool allow_modify_other, bool allow_print);

// A PDF version, major and minor, ordered as versions are.
using PdfVersion = std::pair<int, int>;

// The version a document declares: its header's, or its catalog's /Version when that is
// later (how a document is raised to a version without rewriting its header). The writer
// writes at least this.
PdfVersion declared_version(QPDF& pdf);

// Receives the file's bytes in order; a failure throws.
using PdfSink = std::function<void(const char* data, size_t size)>;

// Writes every object reachable from the trailer's /Root and /Info, renumbered. Throws what
// reading a stream's data throws, what `sink` throws, and std::logic_error for an object of
// another document found in this one. The sink gets pieces of up to about a megabyte.
void write_pdf(QPDF& pdf, const std::optional<Aes256Protection>& protection, const PdfSink& sink);

}  // namespace quillmark::assembly
