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
  // 70000 blanks draw nothing but push whatever follows the stream past 65535, the highest offset
  // two bytes can hold. The text line before them is 44 bytes, so the stream has 70044.
  content += std::string(70000, ' ');
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(pdf.get(), content);
  // A stream's dictionary stands outside the object streams, so its strings have to be escaped,
  // and in the encrypted file encrypted, on their own.
  stream.getDict().replaceKey("/Note", QPDFObjectHandle::newString("stream (dict) \\ note"));
  // Blank and bracket cannot stand bare in a name; the file has to carry them as #20 and #28.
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
  // PDF takes a dictionary key with a null value as absent, even through a reference, so the
  // readback expects no /Nothing key.
  values.replaceKey("/Nothing", pdf->makeIndirectObject(QPDFObjectHandle::newNull()));
  QPDFObjectHandle many = QPDFObjectHandle::newArray();
  // Each integer is an object of its own holding i * 7, so a wrong object number shows up as a
  // wrong value: entry 3 must read 21.
  for (int i = 0; i < MANY; ++i)
    many.appendItem(pdf->makeIndirectObject(QPDFObjectHandle::newInteger(i * 7)));
  values.replaceKey("/Many", many);
  pdf->getRoot().replaceKey("/Values", pdf->makeIndirectObject(values));
  pdf->getTrailer().replaceKey("/Info",
                               pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Board) >>")));
  return pdf;
}

// Collects the output in memory. write_pdf may hand it over in pieces, so they are joined in the
// order of the calls; no protection means a plain file.
std::string written(QPDF& pdf, const std::optional<Aes256Protection>& protection) {
  std::string out;
  write_pdf(pdf, protection, [&](const char* data, size_t size) { out.append(data, size); });
  return out;
}

// Has the qpdf program check the bytes and returns what it printed on both streams, since errors
// and warnings need not be on standard output. If the program did not start, the result is the
// start error, which lacks the success line and so fails the caller's search.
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

    // qpdf runs a second time for the message, but only on a failure: GoogleTest evaluates what
    // follows << just then.
    EXPECT_NE(qpdf_check(file, password).find("No syntax or stream encoding errors"), std::string::npos)
        << qpdf_check(file, password);
    EXPECT_EQ(testing::pdf_page_texts(file, password), std::vector<std::string>{"Hello writer\n\n"});
    // The text is in the file only when it is not encrypted.
    EXPECT_EQ(file.find("Hello writer") != std::string::npos, !encrypted);

    Opened opened(file, password);
    QPDF& pdf = *opened.pdf;
    // Object streams came with PDF 1.5. AES-256 of revision 6 is marked as 1.7 plus extension
    // level 8 under /ADBE, checked below.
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
    // Raw data is decrypted but not run through filters, so 44 + 70000 holds in both passes,
    // without the extra bytes AES puts in the file.
    EXPECT_EQ(stream.getRawStreamData()->getSize(), 44u + 70000u);
    EXPECT_EQ(stream.getDict().getKey("/Note").getStringValue(), "stream (dict) \\ note");
    EXPECT_EQ(stream.getDict().getKey("/A B(").getName(), "/x(y)");
    EXPECT_EQ(
        opened.pages[0].getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/BaseFont").getName(),
        "/Helvetica");

    QPDFObjectHandle values = pdf.getRoot().getKey("/Values");
    EXPECT_EQ(values.getKey("/Int").getIntValue(), -42);
    // Compared as text, so a real that comes back in another spelling, such as 3.250, fails.
    EXPECT_EQ(values.getKey("/Real").getRealValue(), "3.25");
    EXPECT_TRUE(values.getKey("/True").getBoolValue());
    EXPECT_FALSE(values.getKey("/False").getBoolValue());
    EXPECT_EQ(values.getKey("/Nested").unparse(), "[ [ 1 [ 2 ] ] << /Deep (x) >> ]");
    // The length is given because the first byte is zero; without it the string would end up
    // empty.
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
  // A second pass, because a link may go to a page further on, which must exist first.
  for (int i = 0; i < PAGES; ++i) {
    QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< >>"));
    field.replaceKey("/T", QPDFObjectHandle::newString("field " + std::to_string(i)));
    QPDFObjectHandle link = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [ 0 0 10 10 ] >>"));
    QPDFObjectHandle dest = QPDFObjectHandle::newArray();
    // 70 pages ahead, wrapping at the end: page 0 links to 70, page 100 to 20.
    dest.appendItem(pages[static_cast<size_t>((i + 70) % PAGES)]);
    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    link.replaceKey("/Dest", dest);
    link.replaceKey("/P", pages[static_cast<size_t>(i)]);
    // The field hangs on nothing but this link, so it is lost if the writer does not follow
    // /Parent here. A page's own /Parent leads up to the page tree instead.
    link.replaceKey("/Parent", field);
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    annots.appendItem(link);
    // pages is const, so the key is set through a copy of the handle; copies share the object, so
    // the page itself changes.
    QPDFObjectHandle(pages[static_cast<size_t>(i)]).replaceKey("/Annots", annots);
  }

  Opened opened(written(pdf, Aes256Protection{"", "owner", -4}));
  ASSERT_EQ(opened.pages.size(), static_cast<size_t>(PAGES));
  for (int i = 0; i < PAGES; ++i) {
    SCOPED_TRACE(i);
    QPDFObjectHandle page = opened.pages[static_cast<size_t>(i)];
    QPDFObjectHandle link = page.getKey("/Annots").getArrayItem(0);
    // at() throws for an object that is not among the file's pages, so a link to a stray duplicate
    // of a page fails too.
    EXPECT_EQ(opened.index_of.at(link.getKey("/Dest").getArrayItem(0).getObjGen()), (i + 70) % PAGES);
    EXPECT_EQ(opened.index_of.at(link.getKey("/P").getObjGen()), i);
    EXPECT_EQ(link.getKey("/Parent").getKey("/T").getStringValue(), "field " + std::to_string(i));
    EXPECT_EQ(page.getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/BaseFont").getName(),
              "/Courier");
    EXPECT_EQ(page.getKey("/Contents").getRawStreamData()->getSize(),
              ("BT /F1 10 Tf 20 100 Td (Page " + std::to_string(i) + ") Tj ET").size());
  }
}

// Values a source may hold as indirect objects of their own (older producers write a
// font's /BaseFont so), and names that need #xx: each must come back as it was, in and out
// of object streams, and the page must still draw its text in that font.
std::unique_ptr<QPDF> indirect_scalar_document() {
  auto pdf = std::make_unique<QPDF>();
  pdf->emptyPDF();
  QPDFObjectHandle font =
      pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 >>"));
  font.replaceKey("/BaseFont", pdf->makeIndirectObject(QPDFObjectHandle::newName("/Helvetica")));
  QPDFObjectHandle page = pdf->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [ 0 0 612 792 ] /Resources << /Font << >> >> >>"));
  QPDFObjectHandle box = QPDFObjectHandle::parse("[ 0 0 612 792 ]");
  // One number in an otherwise direct array is a reference; 612.5 differs from the usual 612 so
  // that a default would show.
  box.setArrayItem(2, pdf->makeIndirectObject(QPDFObjectHandle::newReal("612.5")));
  page.replaceKey("/MediaBox", box);
  // QPDF keeps names decoded, so this one holds a real # and must be written /F#23A, 23 being the
  // hex code of #. That is how the content below spells it; written as /F#A, the two would no
  // longer name the same font.
  page.getKey("/Resources").getKey("/Font").replaceKey("/F#A", font);
  // Blank, #, slash, a byte beyond ASCII and percent: each has to go into the file as a #xx code
  // and come back as the single byte.
  page.getKey("/Resources").replaceKey("/Odd name(1)", QPDFObjectHandle::newName("/a b#/\xe9%"));
  page.replaceKey("/Contents",
                  QPDFObjectHandle::newStream(pdf.get(), "BT /F#23A 24 Tf 72 700 Td (Hashed font) Tj ET"));
  // Outside the object streams: the stream's own dictionary, with its values indirect.
  QPDFObjectHandle content_dict = page.getKey("/Contents").getDict();
  content_dict.replaceKey("/Kind#", pdf->makeIndirectObject(QPDFObjectHandle::newName("/a#b c")));
  content_dict.replaceKey("/Note", pdf->makeIndirectObject(QPDFObjectHandle::newString("stream (note)")));
  content_dict.replaceKey("/Scale", pdf->makeIndirectObject(QPDFObjectHandle::newReal("0.75")));
  QPDFObjectHandle note = pdf->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [ 10 10 30 30 ] >>"));
  note.replaceKey("/Contents", pdf->makeIndirectObject(QPDFObjectHandle::newString("note (text)")));
  note.replaceKey("/Open", pdf->makeIndirectObject(QPDFObjectHandle::newBool(true)));
  // Reads back as no key at all, as a null value counts as absent.
  note.replaceKey("/Gone", pdf->makeIndirectObject(QPDFObjectHandle::newNull()));
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({note}));
  QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(page), false);
  return pdf;
}

TEST(PdfWriter, IndirectScalarsAndEscapedNamesKeepTheirValues) {
  const Aes256Protection protection{"", "owner", -4};
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    std::unique_ptr<QPDF> source = indirect_scalar_document();
    const std::string file = written(*source, encrypted ? std::optional(protection) : std::nullopt);
    EXPECT_NE(qpdf_check(file, "").find("No syntax or stream encoding errors"), std::string::npos)
        << qpdf_check(file, "");
    EXPECT_EQ(testing::pdf_page_texts(file), std::vector<std::string>{"Hashed font\n\n"});

    Opened opened(file);
    ASSERT_EQ(opened.pages.size(), 1u);
    QPDFObjectHandle page = opened.pages[0];
    QPDFObjectHandle font = page.getKey("/Resources").getKey("/Font").getKey("/F#A");
    ASSERT_TRUE(font.isDictionary());
    // The getters follow references, so this holds whether the writer keeps the value as an object
    // or puts it in place.
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
    EXPECT_EQ(page.getKey("/Resources").getKey("/Odd name(1)").getName(), "/a b#/\xe9%");
    EXPECT_EQ(page.getKey("/MediaBox").getArrayItem(2).getRealValue(), "612.5");
    QPDFObjectHandle note = page.getKey("/Annots").getArrayItem(0);
    EXPECT_EQ(note.getKey("/Contents").getStringValue(), "note (text)");
    ASSERT_TRUE(note.getKey("/Open").isBool());
    EXPECT_TRUE(note.getKey("/Open").getBoolValue());
    EXPECT_FALSE(note.hasKey("/Gone"));
    QPDFObjectHandle content_dict = page.getKey("/Contents").getDict();
    EXPECT_EQ(content_dict.getKey("/Kind#").getName(), "/a#b c");
    EXPECT_EQ(content_dict.getKey("/Note").getStringValue(), "stream (note)");
    EXPECT_EQ(content_dict.getKey("/Scale").getRealValue(), "0.75");
  }
}

// Pages copied from two documents, taking turns, so that the streams of both are read
// through their files interleaved, in more pieces than the writer holds at once.
TEST(PdfWriter, StreamsOfManyPiecesFromSeveralSourcesKeepTheirBytesAndOrder) {
  constexpr int PAGES_PER_SOURCE = 400;
  // Order of declaration matters: the buffers outlive the QPDF objects that read them, and both
  // outlive the document that copies their pages. Holding the strings through pointers keeps their
  // data in place when the vector grows.
  std::vector<std::shared_ptr<const std::string>> files;
  std::vector<std::unique_ptr<QPDF>> sources;
  for (const std::string label : {"First", "Second"}) {
    files.push_back(std::make_shared<const std::string>(testing::make_text_pdf(PAGES_PER_SOURCE, label)));
    sources.push_back(std::make_unique<QPDF>());
    sources.back()->processMemoryFile(label.c_str(), files.back()->data(), files.back()->size());
  }
  QPDF pdf;
  pdf.emptyPDF();
  for (int i = 0; i < PAGES_PER_SOURCE; ++i) {
    // Output page 2i is page i of First and 2i + 1 is page i of Second. The copied streams can
    // stay in the sources until written, so consecutive ones come from different files.
    for (const auto& source : sources) pdf.addPage(source->getAllPages().at(static_cast<size_t>(i)), false);
  }
  // One document is written twice, so the first pass must leave it and its sources readable for
  // the second.
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::string password = encrypted ? "reader" : "";
    const std::string file =
        written(pdf, encrypted ? std::optional(Aes256Protection{"reader", "owner", -4}) : std::nullopt);
    const std::string check = qpdf_check(file, password);
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    const std::vector<std::string> texts = testing::pdf_page_texts(file, password);
    ASSERT_EQ(texts.size(), static_cast<size_t>(2 * PAGES_PER_SOURCE));
    const std::vector<std::string> first = testing::pdf_page_texts(*files[0]);
    const std::vector<std::string> second = testing::pdf_page_texts(*files[1]);
    for (size_t i = 0; i < texts.size(); ++i) {
      // Page 5 is odd, so it must match second[2]; ASSERT stops at the first difference rather
      // than reporting hundreds.
      ASSERT_EQ(texts[i], (i % 2 == 0 ? first : second)[i / 2]) << "page " << i;
    }
  }
}

// A stream whose data cannot be had, far into the file: the write ends with its error,
// whatever the helpers were making meanwhile.
TEST(PdfWriter, AStreamThatCannotBeReadEndsTheWriteWithItsError) {
  // qpdf asks a provider for the data when it is needed, so building the document succeeds and the
  // exception comes during the write.
  class Unreadable : public QPDFObjectHandle::StreamDataProvider {
   public:
    void provideStreamData(QPDFObjGen const&, Pipeline*) override {
      throw std::runtime_error("stream data gone");
    }
  };
  QPDF pdf;
  pdf.emptyPDF();
  for (int i = 0; i < 1000; ++i) {
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [ 0 0 9 9 ] >>"));
    QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf, "0 0 m");
    // One bad stream of 1000, with 700 good ones before it and 299 after, so there is work on both
    // sides of the failure.
    if (i == 700)
      content.replaceStreamData(std::make_shared<Unreadable>(), QPDFObjectHandle::newNull(),
                                QPDFObjectHandle::newNull());
    page.replaceKey("/Contents", content);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  }
  // The same document is used for both passes, so a failed write must not stop the next one from
  // reaching the same error.
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    try {
      written(pdf, encrypted ? std::optional(Aes256Protection{"", "owner", -4}) : std::nullopt);
      FAIL() << "the write went on past a stream it could not read";
    } catch (const std::runtime_error& e) {
      // The exact text shows that the provider's own exception came through, not a later one that
      // followed from it.
      EXPECT_STREQ(e.what(), "stream data gone");
    }
  }
}

// The sink refuses its first piece, so no output is accepted; its exception must reach the caller
// with the message intact.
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
