// Encryption of the saved report, read back with QPDF and with the qpdf program.
#include <gtest/gtest.h>

#include <qpdf/QPDFExc.hh>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/temp_files.h"

namespace quillmark::assembly {
namespace {

// Builds a two-page report with default options apart from `security`, so a difference between two
// results comes from that argument.
std::string secured(const ReportSecurity& security) {
  ReportRequest r;
  r.no_index = true;  // the document pages alone
  r.documents = documents_of({bytes(testing::make_text_pdf(2))});
  r.options.security = security;
  return build_board_report(r);
}

TEST(ReportSecurity, UserPasswordOpensItAndR6AesProtectsIt) {
  const std::string report = secured({.can_print = false,
                                      .can_copy = true,
                                      .encrypt = true,
                                      .user_password = "open sesame",
                                      .owner_password = " boss "});
  // Opened must throw while it reads: without a password, and again with a wrong one.
  EXPECT_THROW(Opened{report}, QPDFExc);
  EXPECT_THROW(Opened(report, "wrong"), QPDFExc);
  Opened as_user(report, "open sesame");
  // The password opens the file as user, not as owner, so the permission flags below really bind
  // this reader.
  EXPECT_FALSE(as_user.pdf->ownerPasswordMatched());
  int R = 0, P = 0, V = 0;
  QPDF::encryption_method_e stream_method, string_method, file_method;
  // Fills in the six variables. It has to be an ASSERT: the three method variables have no initial
  // value, and the checks below would read them.
  ASSERT_TRUE(as_user.pdf->isEncrypted(R, P, V, stream_method, string_method, file_method));
  // Revision 6 with version 5 is the AES-256 scheme of PDF 2.0, which QPDF names e_aesv3.
  EXPECT_EQ(R, 6);
  EXPECT_EQ(V, 5);
  EXPECT_EQ(stream_method, QPDF::e_aesv3);
  EXPECT_EQ(string_method, QPDF::e_aesv3);
  QPDFObjectHandle encrypt = as_user.pdf->getTrailer().getKey("/Encrypt");
  // A missing /EncryptMetadata means true by the PDF standard, so only an explicit false fails
  // here.
  EXPECT_FALSE(encrypt.getKey("/EncryptMetadata").isBool() &&
               !encrypt.getKey("/EncryptMetadata").getBoolValue());
  // The single can_print switch has to close both print permissions, low and high resolution.
  EXPECT_FALSE(as_user.pdf->allowPrintLowRes());
  EXPECT_FALSE(as_user.pdf->allowPrintHighRes());
  EXPECT_TRUE(as_user.pdf->allowExtractAll());
  EXPECT_TRUE(as_user.pdf->allowAccessibility());
  EXPECT_FALSE(as_user.pdf->allowModifyAll());
  EXPECT_FALSE(as_user.pdf->allowModifyAnnotation());
  // The owner password is the trimmed one.
  Opened as_owner(report, "boss");
  EXPECT_TRUE(as_owner.pdf->ownerPasswordMatched());
  EXPECT_EQ(testing::pdf_page_texts(report, "open sesame").size(), 2u);
}

TEST(ReportSecurity, QpdfShowsTheMappedPermissions) {
  testing::TempDir dir;
  const std::string report = secured({.can_modify = true,
                                      .can_extract = true,
                                      .encrypt = true,
                                      .user_password = "u",
                                      .owner_password = "o"});
  const auto file = dir.path() / "report.pdf";
  // The qpdf program reads from a path, so the report has to be on disk before the call.
  platform::write_file_atomic(file, report);
  platform::ProcessResult shown = platform::run_process(
      {"qpdf", "--show-encryption", "--password=u", file.string()}, std::chrono::seconds(20));
  ASSERT_TRUE(shown.started) << shown.error;
  const std::string& text = shown.out;
  // can_modify alone opens the four modify lines. can_extract gives extraction for accessibility
  // only, since extraction for any purpose belongs to can_copy, left unset here. can_print is
  // unset too, and printing is expected to be allowed by default.
  for (const char* line :
       {"R = 6", "extract for accessibility: allowed", "extract for any purpose: not allowed",
        "print low resolution: allowed", "print high resolution: allowed",
        "modify document assembly: allowed", "modify forms: allowed", "modify annotations: allowed",
        "modify other: allowed", "stream encryption method: AESv3", "string encryption method: AESv3"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(ReportSecurity, OwnerPasswordEqualToTheUsersIsReplacedByARandomOne) {
  // Had the equal owner password been kept, "same" would open the report as owner and the
  // restrictions would bind nobody.
  const std::string report = secured({.encrypt = true, .user_password = "same", .owner_password = "same"});
  Opened opened(report, "same");
  EXPECT_FALSE(opened.pdf->ownerPasswordMatched());
  // Only an owner password: anyone opens it, nobody but the owner lifts the restrictions.
  const std::string owner_only = secured({.encrypt = true, .owner_password = "boss"});
  Opened by_anyone(owner_only);
  EXPECT_TRUE(by_anyone.pdf->isEncrypted());
  EXPECT_FALSE(by_anyone.pdf->allowModifyAll());
}

TEST(ReportSecurity, NoPasswordsOrNoEncryptSavesPlain) {
  // Encryption needs both the switch and a password that is not empty; each case lacks one of the
  // two.
  const ReportSecurity cases[] = {{.encrypt = true},
                                  {.encrypt = false, .user_password = "x"},
                                  {.encrypt = true, .user_password = "", .owner_password = ""}};
  for (const ReportSecurity& security : cases) {
    SCOPED_TRACE(security.user_password);
    // Opened gets no password, so a report encrypted by mistake in the second case would already
    // throw here.
    Opened opened(secured(security));
    EXPECT_FALSE(opened.pdf->isEncrypted());
  }
}

}  // namespace
}  // namespace quillmark::assembly
