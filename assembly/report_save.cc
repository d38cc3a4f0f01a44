#include "assembly/report_save.h"

#include <optional>

#include <qpdf/Pl_Flate.hh>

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

}  // namespace

std::string save_report(QPDF& pdf, const ReportSecurity& security, size_t expected_size) {
  std::string out;
  out.reserve(expected_size + expected_size / 8 + 65536);
  write_pdf(pdf, protection_of(security), [&out](const char* data, size_t size) { out.append(data, size); });
  return out;
}

size_t save_report(QPDF& pdf, const ReportSecurity& security, ReportOutput& output) {
  size_t written = 0;
  write_pdf(pdf, protection_of(security), [&](const char* data, size_t size) {
    output.write(data, size);
    written += size;
  });
  output.all_written();
  return written;
}

}  // namespace quillmark::assembly
