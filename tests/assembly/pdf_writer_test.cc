// The report's PDF writer, read back with QPDF, MuPDF and the qpdf program's check.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "assembly/pdf_writer.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/temp_files.h"

namespace quillmark::assembly {
namespace {

constexpr int MANY = 250;  // objects enough for three object streams

// A page whose content is large enough for offsets beyond two bytes, a stream dictionary
// with a string and an odd name, a dictionary of every kind of value, a key whose value
// is an object that holds nothing, and many small objects.
std::unique_ptr<QPDF> varied_document() {
  auto pdf = std::make_unique<QPDF>();
  pdf->emptyPDF();
  std::string content = "BT /F1 12 Tf 72 720 Td (Hello writer) Tj ET\n";
  content += std::string(70000, ' ');
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(pdf.get(), content);
  stream.getDict().replaceKey("/Note", QPDFObjectHandle::newString("stream (dict) \\ note"));
  stream.getDict().replaceKey("/A B(", QPDFObjectHandle::newName("/x(y)"));
  QPDFObjectHandle font = pdf->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFObjectHandle page = pdf->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [ 0 0 612 792 ] /Resources << /Font << >> >> >>"));
  page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
  page.replaceKey("/Contents", stream);
  QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(page), false);

  QPDFObjectHandle values = QPDFObjectHandle::parse(
      "<< /Int -42 /Real 3.25 /True true /False false /Nested [ [ 1 [ 2 ] ] << /Deep (x) >> ] "
      "/Binary <00ff10> /Literal (a \\(b\\) c) >>");
  values.replaceKey("/Nothing", pdf->makeIndirectObject(QPDFObjectHandle::newNull()));
  QPDFObjectHandle many = QPDFObjectHandle::newArray();
  for (int i = 0; i < MANY; ++i)
    many.appendItem(pdf->makeIndirectObject(QPDFObjectHandle::newInteger(i * 7)));
  values.replaceKey("/Many", many);
  pdf->getRoot().replaceKey("/Values", pdf->makeIndirectObject(values));
  pdf->getTrailer().replaceKey("/Info",
                               pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Board) >>")));
  return pdf;
}

std::string written(QPDF& pdf, const std::optional<Aes256Protection>& protection) {
  std::string out;
  write_pdf(pdf, protection, [&](const char* data, size_t size) { out.append(data, size); });
  return out;
}

std::string qpdf_check(const std::string& file_bytes, const std::string& password) {
  testing::TempDir dir;
  const auto file = dir.path() / "written.pdf";
  platform::write_file_atomic(file, file_bytes);
  platform::ProcessResult checked = platform::run_process(
      {"qpdf", "--check", "--password=" + password, file.string()}, std::chrono::seconds(20));
  return checked.started ? checked.out + checked.err : checked.error;
}

TEST(PdfWriter, EveryValueReadsBackTheSamePlainAndEncrypted) {
  Aes256Protection protection{"reader", "owner",
                              revision6_permissions(false, false, false, false, false, true)};
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    std::unique_ptr<QPDF> source = varied_document();
    const std::string file = written(*source, encrypted ? std::optional(protection) : std::nullopt);
    const std::string password = encrypted ? "reader" : "";

    EXPECT_NE(qpdf_check(file, password).find("No syntax or stream encoding errors"), std::string::npos)
        << qpdf_check(file, password);
    EXPECT_EQ(testing::pdf_page_texts(file, password), std::vector<std::string>{"Hello writer\n\n"});
    // The text is in the file only when it is not encrypted.
    EXPECT_EQ(file.find("Hello writer") != std::string::npos, !encrypted);

    Opened opened(file, password);
    QPDF& pdf = *opened.pdf;
    EXPECT_EQ(pdf.getPDFVersion(), encrypted ? "1.7" : "1.5");
    EXPECT_EQ(pdf.isEncrypted(), encrypted);
    if (encrypted) {
      EXPECT_FALSE(pdf.allowModifyAll());
      EXPECT_TRUE(pdf.allowPrintHighRes());
      EXPECT_EQ(pdf.getRoot().getKey("/Extensions").getKey("/ADBE").getKey("/ExtensionLevel").getIntValue(),
                8);
    }
    ASSERT_EQ(opened.pages.size(), 1u);
    QPDFObjectHandle stream = opened.pages[0].getKey("/Contents");
    EXPECT_EQ(stream.getRawStreamData()->getSize(), 44u + 70000u);
    EXPECT_EQ(stream.getDict().getKey("/Note").getStringValue(), "stream (dict) \\ note");
    EXPECT_EQ(stream.getDict().getKey("/A B(").getName(), "/x(y)");
    EXPECT_EQ(
        opened.pages[0].getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/BaseFont").getName(),
        "/Helvetica");

    QPDFObjectHandle values = pdf.getRoot().getKey("/Values");
    EXPECT_EQ(values.getKey("/Int").getIntValue(), -42);
    EXPECT_EQ(values.getKey("/Real").getRealValue(), "3.25");
    EXPECT_TRUE(values.getKey("/True").getBoolValue());
    EXPECT_FALSE(values.getKey("/False").getBoolValue());
    EXPECT_EQ(values.getKey("/Nested").unparse(), "[ [ 1 [ 2 ] ] << /Deep (x) >> ]");
    EXPECT_EQ(values.getKey("/Binary").getStringValue(), std::string("\x00\xff\x10", 3));
    EXPECT_EQ(values.getKey("/Literal").getStringValue(), "a (b) c");
    EXPECT_FALSE(values.hasKey("/Nothing"));
    QPDFObjectHandle many = values.getKey("/Many");
    ASSERT_EQ(many.getArrayNItems(), MANY);
    for (int i = 0; i < MANY; ++i) EXPECT_EQ(many.getArrayItem(i).getIntValue(), i * 7) << i;
    EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Title").getStringValue(), "Board");
  }
}

// Pages are walked in groups on several threads: links between pages of different groups,
// objects shared by all, and objects reached only through a /Parent inside a page must all
// come through.
TEST(PdfWriter, PagesWalkedApartKeepEveryObjectAndLink) {
  constexpr int PAGES = 150;
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"));
  QPDFPageDocumentHelper helper(pdf);
  for (int i = 0; i < PAGES; ++i) {
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [ 0 0 200 200 ] /Resources << /Font << >> >> >>"));
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                     &pdf, "BT /F1 10 Tf 20 100 Td (Page " + std::to_string(i) + ") Tj ET"));
    helper.addPage(QPDFPageObjectHelper(page), false);
  }
  const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  for (int i = 0; i < PAGES; ++i) {
    QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< >>"));
    field.replaceKey("/T", QPDFObjectHandle::newString("field " + std::to_string(i)));
    QPDFObjectHandle link = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [ 0 0 10 10 ] >>"));
    QPDFObjectHandle dest = QPDFObjectHandle::newArray();
    dest.appendItem(pages[static_cast<size_t>((i + 70) % PAGES)]);
    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    link.replaceKey("/Dest", dest);
    link.replaceKey("/P", pages[static_cast<size_t>(i)]);
    link.replaceKey("/Parent", field);
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    annots.appendItem(link);
    QPDFObjectHandle(pages[static_cast<size_t>(i)]).replaceKey("/Annots", annots);
  }

  Opened opened(written(pdf, Aes256Protection{"", "owner", -4}));
  ASSERT_EQ(opened.pages.size(), static_cast<size_t>(PAGES));
  for (int i = 0; i < PAGES; ++i) {
    SCOPED_TRACE(i);
    QPDFObjectHandle page = opened.pages[static_cast<size_t>(i)];
    QPDFObjectHandle link = page.getKey("/Annots").getArrayItem(0);
    EXPECT_EQ(opened.index_of.at(link.getKey("/Dest").getArrayItem(0).getObjGen()), (i + 70) % PAGES);
    EXPECT_EQ(opened.index_of.at(link.getKey("/P").getObjGen()), i);
    EXPECT_EQ(link.getKey("/Parent").getKey("/T").getStringValue(), "field " + std::to_string(i));
    EXPECT_EQ(page.getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/BaseFont").getName(),
              "/Courier");
    EXPECT_EQ(page.getKey("/Contents").getRawStreamData()->getSize(),
              ("BT /F1 10 Tf 20 100 Td (Page " + std::to_string(i) + ") Tj ET").size());
  }
}

TEST(PdfWriter, AFailingSinkEndsTheWriteWithItsError) {
  std::unique_ptr<QPDF> pdf = varied_document();
  auto failing = [](const char*, size_t) { throw std::runtime_error("disk full"); };
  try {
    write_pdf(*pdf, std::nullopt, failing);
    FAIL() << "the write went on past a failed write";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
}

}  // namespace
}  // namespace quillmark::assembly
