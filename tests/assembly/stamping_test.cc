// Page stamping on real pages: streams read back with QPDF, text and pixels with MuPDF.
#include "assembly/stamping.h"

#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

using testing::PageSpec;

// A document opened from fixture bytes, with its pages at hand.
struct Doc {
  QPDF pdf;
  std::string bytes;
  explicit Doc(const std::vector<PageSpec>& pages) : bytes(testing::make_pdf(pages)) {
    pdf.processMemoryFile("fixture", bytes.data(), bytes.size());
  }
  QPDFObjectHandle page(size_t i) {
    return QPDFPageDocumentHelper(pdf).getAllPages().at(i).getObjectHandle();
  }
  std::string save() { return testing::save_pdf(pdf); }
};

// The data of the page's last content stream: where the stamps just added are.
std::string last_stream(QPDFObjectHandle page) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isArray()) contents = contents.getArrayItem(contents.getArrayNItems() - 1);
  auto data = contents.getStreamData(qpdf_dl_all);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int stream_count(QPDFObjectHandle page) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  return contents.isArray() ? contents.getArrayNItems() : contents.isStream() ? 1 : 0;
}

QPDFObjectHandle resource(QPDFObjectHandle page, const std::string& kind, const std::string& name) {
  return page.getKey("/Resources").getKey(kind).getKey(name);
}

TEST(PgFormatLabel, EveryFormatAndUnknownKeys) {
  struct Case {
    std::string fmt;
    std::optional<std::string> label;
  } cases[] = {
      {"Page # of ##", "Page 7 of 42"}, {"Page #", "Page 7"},   {"# of ##", "7 of 42"}, {"#", "7"},
      {"None", std::nullopt},           {"none", std::nullopt}, {"Page", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_pg_format_label(c.fmt, 7, 42), c.label) << c.fmt;
}

TEST(PgRect, ExamplesOnLetterAndLandscape) {
  Doc doc({{612, 792}, {792, 612}, {612, 792, 180}});
  EXPECT_EQ(_pg_rect(doc.page(0), "bottom-right", 120, 17, 14, false), (PdfRect{478, 14, 598, 31}));
  EXPECT_EQ(_pg_rect(doc.page(1), "bottom-right", 120, 17, 14, true), (PdfRect{14, 14, 31, 134}));
  // Without the option a landscape page keeps the upright box at the lower right.
  EXPECT_EQ(_pg_rect(doc.page(1), "bottom-right", 120, 17, 14, false), (PdfRect{658, 14, 778, 31}));
  // A page turned half way: bottom-right as the reader sees it is the unrotated upper left.
  EXPECT_EQ(_pg_rect(doc.page(2), "bottom-right", 120, 17, 14, true), (PdfRect{14, 761, 134, 778}));
  EXPECT_EQ(_pg_rect(doc.page(2), "bottom-right", 120, 17, 14, false), (PdfRect{478, 14, 598, 31}));
}

// Six locations in each of the five placement tables: Letter (612 x 792) pages with /Rotate
// 0, 90, 270 and 180, and a 792 x 612 landscape page, all with the landscape option on.
TEST(PgRect, SixLocationsInFivePlacementTables) {
  Doc doc({{792, 612}, {612, 792}, {612, 792, 90}, {612, 792, 270}, {612, 792, 180}});
  const char* locations[] = {"bottom-right", "bottom-center", "bottom-left",
                             "top-right",    "top-center",    "top-left"};
  const PdfRect expected[5][6] = {
      // 1: landscape, turned: left edge low/middle/high, right edge low/middle/high.
      {{14, 14, 31, 134},
       {14, 246, 31, 366},
       {14, 478, 31, 598},
       {761, 14, 778, 134},
       {761, 246, 778, 366},
       {761, 478, 778, 598}},
      // 2: upright, plain.
      {{478, 14, 598, 31},
       {246, 14, 366, 31},
       {14, 14, 134, 31},
       {478, 761, 598, 778},
       {246, 761, 366, 778},
       {14, 761, 134, 778}},
      // 3: r = 90.
      {{14, 658, 31, 778},
       {14, 336, 31, 456},
       {14, 14, 31, 134},
       {581, 658, 598, 778},
       {581, 336, 598, 456},
       {581, 14, 598, 134}},
      // 4: r = 270.
      {{581, 14, 598, 134},
       {581, 336, 598, 456},
       {581, 658, 598, 778},
       {14, 14, 31, 134},
       {14, 336, 31, 456},
       {14, 658, 31, 778}},
      // 5: r = 180, placements turned half way.
      {{14, 761, 134, 778},
       {246, 761, 366, 778},
       {478, 761, 598, 778},
       {14, 14, 134, 31},
       {246, 14, 366, 31},
       {478, 14, 598, 31}},
  };
  for (int table = 0; table < 5; ++table) {
    for (int loc = 0; loc < 6; ++loc) {
      EXPECT_EQ(_pg_rect(doc.page(table), locations[loc], 120, 17, 14, true), expected[table][loc])
          << "table " << table + 1 << ", " << locations[loc];
    }
    // An unknown location is the table's default, bottom-right.
    EXPECT_EQ(_pg_rect(doc.page(table), "middle", 120, 17, 14, true), expected[table][0]) << table + 1;
  }
}

TEST(PgRect, RotationValuesAndOrigin) {
  Doc doc({{612, 792, -90}, {612, 792, 450}, {612, 792, 45}});
  // -90 is 270; 450 is 90; 45 falls to the last table.
  EXPECT_EQ(_pg_rect(doc.page(0), "bottom-right", 120, 17, 14, true), (PdfRect{581, 14, 598, 134}));
  EXPECT_EQ(_pg_rect(doc.page(1), "bottom-right", 120, 17, 14, true), (PdfRect{14, 658, 31, 778}));
  EXPECT_EQ(_pg_rect(doc.page(2), "bottom-right", 120, 17, 14, true), (PdfRect{14, 761, 134, 778}));

  // An unreadable /Rotate counts as 0; a media box away from the origin shifts the box.
  QPDFObjectHandle page = doc.page(0);
  page.replaceKey("/Rotate", QPDFObjectHandle::newName("/Ninety"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[100 200 712 992]"));
  EXPECT_EQ(_pg_rect(page, "bottom-right", 120, 17, 14, true), (PdfRect{578, 214, 698, 231}));
  page.replaceKey("/Rotate", QPDFObjectHandle::newReal(90.5, 1));
  EXPECT_EQ(_pg_rect(page, "bottom-right", 120, 17, 14, true), (PdfRect{578, 214, 698, 231}));
}

TEST(Stamps, BackgroundAndLabelStreamsLineByLine) {
  Doc doc({{612, 792}, {792, 612}});
  StampContext ctx(doc.pdf);
  QPDFObjectHandle page = doc.page(0);
  PdfRect rect{478, 14, 598, 31};
  _add_pg_num_bg(ctx, page, rect);
  const std::string patch = "q\n1 1 1 rg\n1 1 1 RG\n478.000 14.000 120.000 17.000 re\nf\nQ\n";
  EXPECT_EQ(last_stream(page), patch);
  // Helvetica-Bold widths of "Page 3 of 8": 5280 thousandths, 47.52 pt at 9 pt.
  _add_pg_num_content(ctx, page, "Page 3 of 8", "Helvetica-Bold", 9, rect, 2);
  // Each mark is a stream of its own, complete in itself, after the page's content.
  EXPECT_EQ(last_stream(page),
            "q\n0 0 0 rg\nBT\n/BrdPktPgNum 9 Tf\n548.480 19.260 Td\n(Page 3 of 8) Tj\nET\nQ\n");
  EXPECT_EQ(stream_count(page), 3);
  _add_pg_num_content(ctx, page, "Page 3 of 8", "Helvetica-Bold", 9, rect, 1);
  EXPECT_NE(last_stream(page).find("\n514.240 19.260 Td\n"), std::string::npos);
  _add_pg_num_content(ctx, page, "Page 3 of 8", "Helvetica-Bold", 9, rect, 0);
  EXPECT_NE(last_stream(page).find("\n480.000 19.260 Td\n"), std::string::npos);

  // A sideways box turns the text and centres it along the box, whatever the alignment.
  QPDFObjectHandle landscape = doc.page(1);
  _add_pg_num_content(ctx, landscape, "Page 3 of 8", "Helvetica-Bold", 9, {14, 14, 31, 134}, 0);
  EXPECT_EQ(last_stream(landscape),
            "q\n0 0 0 rg\nBT\n/BrdPktPgNum 9 Tf\n0 -1 1 0 19.260 97.760 Tm\n(Page 3 of 8) Tj\nET\nQ\n");

  QPDFObjectHandle font = resource(page, "/Font", "/BrdPktPgNum");
  ASSERT_TRUE(font.isIndirect());
  EXPECT_EQ(font.unparse().empty(), false);
  EXPECT_EQ(font.getKey("/Type").getName(), "/Font");
  EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type1");
  EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica-Bold");
  EXPECT_FALSE(font.hasKey("/Encoding"));
  // The page's own font stays; nothing is an annotation.
  EXPECT_TRUE(resource(page, "/Font", "/F1").isDictionary());
  EXPECT_FALSE(page.hasKey("/Annots"));
}

// A stream that someone else appended between two marks keeps its place: the next mark
// comes after it, in a stream of its own.
TEST(Stamps, MarksStayInCallOrderAroundOtherContent) {
  Doc doc({{612, 792}});
  StampContext ctx(doc.pdf);
  QPDFObjectHandle page = doc.page(0);
  _add_watermark(ctx, page, "A");
  QPDFPageObjectHelper(page).addPageContents(QPDFObjectHandle::newStream(&doc.pdf, "% logo\n"), false);
  _add_watermark(ctx, page, "B");
  ASSERT_EQ(stream_count(page), 4);
  EXPECT_TRUE(ends_with(last_stream(page), "(B) Tj\nET\nQ\n"));
  EXPECT_EQ(last_stream(page).find("(A) Tj"), std::string::npos);
}

TEST(Stamps, UnknownFontFailsWithoutTouchingThePage) {
  Doc doc({{612, 792}});
  StampContext ctx(doc.pdf);
  EXPECT_THROW(_add_pg_num_content(ctx, doc.page(0), "7", "Garamond", 9, {478, 14, 598, 31}, 2),
               std::invalid_argument);
  EXPECT_EQ(stream_count(doc.page(0)), 1);
}

TEST(FooterPath, BandsBesideTheBoxAndBaseline) {
  Doc doc({{612, 792}});
  StampContext ctx(doc.pdf);
  QPDFObjectHandle page = doc.page(0);
  _add_footer_path(ctx, page, _shorten_path("C:\\Board\\2026\\May\\Minutes.pdf"), "Helvetica-Bold", 8,
                   {478, 14, 598, 31});
  EXPECT_EQ(
      last_stream(page),
      "q\n0.5 0.5 0.5 rg\nBT\n/BrdPktPth 8 Tf\n12.000 19.620 Td\n(C:\\\\..\\\\Minutes.pdf) Tj\nET\nQ\n");
  EXPECT_EQ(resource(page, "/Font", "/BrdPktPth").getKey("/BaseFont").getName(), "/Helvetica-Bold");

  // Bottom-left leaves less than 20 points on the left: the path goes right of the box.
  _add_footer_path(ctx, page, "a.pdf", "Helvetica-Bold", 8, {14, 14, 134, 31});
  EXPECT_TRUE(ends_with(last_stream(page), "\n140.000 19.620 Td\n(a.pdf) Tj\nET\nQ\n"));

  // No room on either side, a sideways box, or no text: nothing is drawn.
  std::string before = last_stream(page);
  _add_footer_path(ctx, page, "a.pdf", "Helvetica-Bold", 8, {20, 14, 600, 31});
  _add_footer_path(ctx, page, "a.pdf", "Helvetica-Bold", 8, {14, 14, 31, 134});
  _add_footer_path(ctx, page, "", "Helvetica-Bold", 8, {478, 14, 598, 31});
  EXPECT_EQ(last_stream(page), before);
}

TEST(FooterPath, LongTextIsCutWithAnEllipsisShortTextNever) {
  Doc doc({{612, 792}});
  StampContext ctx(doc.pdf);
  QPDFObjectHandle page = doc.page(0);
  // W is 944 thousandths in Helvetica-Bold: 7.552 pt at 8 pt, so 60 fit in the 460-point band.
  _add_footer_path(ctx, page, std::string(100, 'W'), "Helvetica-Bold", 8, {478, 14, 598, 31});
  EXPECT_TRUE(ends_with(last_stream(page), "(" + std::string(59, 'W') + "\xBC) Tj\nET\nQ\n"));

  _add_footer_path(ctx, page, "WWWW", "Helvetica-Bold", 200, {478, 14, 598, 31});
  EXPECT_TRUE(ends_with(last_stream(page), "(WWWW) Tj\nET\nQ\n"));

  // A 5,000-character path: cut in one pass, never a crash.
  std::string huge = "C:\\" + std::string(5000, 'x') + "\\" + std::string(5000, 'y') + ".pdf";
  std::string shortened = _shorten_path(huge);
  EXPECT_EQ(shortened, "C:\\..\\" + std::string(5000, 'y') + ".pdf");
  size_t before = last_stream(page).size();
  _add_footer_path(ctx, page, shortened, "Times-Bold", 8, {478, 14, 598, 31});
  std::string stream = last_stream(page);
  EXPECT_LT(stream.size() - before, 200u);
  EXPECT_TRUE(ends_with(stream, "\xBC) Tj\nET\nQ\n"));
}

TEST(Watermark, SizesStreamAndSharedResources) {
  Doc doc({{612, 792}, {595, 842}, {300, 200}});
  StampContext ctx(doc.pdf);
  _add_watermark(ctx, doc.page(0), "DRAFT");
  EXPECT_EQ(last_stream(doc.page(0)),
            "q\n0.707107 0.707107 -0.707107 0.707107 306.000 396.000 cm\n/WM_GS gs\n0.40 0.40 0.40 rg\n"
            "BT\n/WM_F 61 Tf\n-79.300 -9.150 Td\n(DRAFT) Tj\nET\nQ\n");
  _add_watermark(ctx, doc.page(1), "DRAFT");
  EXPECT_NE(last_stream(doc.page(1)).find("/WM_F 59 Tf"), std::string::npos);
  _add_watermark(ctx, doc.page(2), "Q3 (final)");
  EXPECT_NE(last_stream(doc.page(2)).find("/WM_F 36 Tf"), std::string::npos);
  EXPECT_NE(last_stream(doc.page(2)).find("(Q3 \\(final\\)) Tj"), std::string::npos);

  QPDFObjectHandle gs = resource(doc.page(0), "/ExtGState", "/WM_GS");
  EXPECT_DOUBLE_EQ(gs.getKey("/ca").getNumericValue(), 0.22);
  EXPECT_DOUBLE_EQ(gs.getKey("/CA").getNumericValue(), 0.22);
  EXPECT_EQ(resource(doc.page(0), "/Font", "/WM_F").getKey("/BaseFont").getName(), "/Helvetica-Bold");
  // One graphics state and one font object serve every page of the report.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(resource(doc.page(i), "/ExtGState", "/WM_GS").getObjGen(), gs.getObjGen());
    EXPECT_EQ(resource(doc.page(i), "/Font", "/WM_F").getObjGen(),
              resource(doc.page(0), "/Font", "/WM_F").getObjGen());
  }
}

// A long report carries one copy of what its pages repeat: the same watermark, patch and
// footer line on pages of one size are one stream object; each page number is its own.
TEST(Stamps, RepeatedMarksShareOneStreamPageNumbersDoNot) {
  Doc doc({{612, 792}, {612, 792}, {792, 612}});
  StampContext ctx(doc.pdf);
  const PdfRect rect{478, 14, 598, 31};
  auto last_object = [](QPDFObjectHandle page) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    return contents.getArrayItem(contents.getArrayNItems() - 1).getObjGen();
  };
  std::vector<std::vector<QPDFObjGen>> marks(3);
  for (size_t i = 0; i < 3; ++i) {
    QPDFObjectHandle page = doc.page(i);
    _add_watermark(ctx, page, "DRAFT");
    marks[i].push_back(last_object(page));
    _add_pg_num_bg(ctx, page, rect);
    marks[i].push_back(last_object(page));
    _add_pg_num_content(ctx, page, "Page " + std::to_string(i + 1), "Helvetica", 9, rect, 2);
    marks[i].push_back(last_object(page));
    _add_footer_path(ctx, page, "C:\\..\\Minutes.pdf", "Helvetica", 8, rect);
    marks[i].push_back(last_object(page));
    EXPECT_EQ(stream_count(page), 5) << i;
  }
  EXPECT_EQ(marks[0][0], marks[1][0]);  // watermark
  EXPECT_EQ(marks[0][1], marks[1][1]);  // patch
  EXPECT_NE(marks[0][2], marks[1][2]);  // page number
  EXPECT_EQ(marks[0][3], marks[1][3]);  // footer line
  EXPECT_NE(marks[0][0], marks[2][0]);  // another page size has its own watermark
  EXPECT_EQ(marks[0][1], marks[2][1]);  // the same rectangle is the same patch
  // What each page shows is still its own.
  std::vector<std::string> texts = testing::pdf_page_texts(doc.save());
  ASSERT_EQ(texts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    for (const std::string& part :
         {std::string("DRAFT"), "Page " + std::to_string(i + 1), std::string("Minutes.pdf")}) {
      EXPECT_NE(texts[i].find(part), std::string::npos) << i << ": " << texts[i];
    }
  }
}

TEST(Watermark, OneStamperPerDocumentSharesItsObjects) {
  Doc one({{612, 792}, {612, 792}}), two({{612, 792}});
  std::unique_ptr<PageStamper> stamper = make_page_stamper(one.pdf), other = make_page_stamper(two.pdf);
  QPDFPageObjectHelper first(one.page(0)), second(one.page(1)), elsewhere(two.page(0));
  stamper->add_watermark(first, "A");
  stamper->add_watermark(second, "B");
  other->add_watermark(elsewhere, "A");
  EXPECT_EQ(resource(one.page(0), "/ExtGState", "/WM_GS").getObjGen(),
            resource(one.page(1), "/ExtGState", "/WM_GS").getObjGen());
  EXPECT_EQ(resource(two.page(0), "/ExtGState", "/WM_GS").getOwningQPDF(), &two.pdf);
}

TEST(Watermark, EmptyAndHugeTexts) {
  Doc doc({{612, 792}});
  StampContext ctx(doc.pdf);
  _add_watermark(ctx, doc.page(0), "");
  EXPECT_NE(last_stream(doc.page(0)).find("\n0.000 -9.150 Td\n() Tj\n"), std::string::npos);
  _add_watermark(ctx, doc.page(0), std::string(200000, 'M'));
  EXPECT_TRUE(ends_with(last_stream(doc.page(0)), std::string(200000, 'M') + ") Tj\nET\nQ\n"));
  EXPECT_EQ(testing::pdf_page_count(doc.save()), 1);
}

// Windows forms (a drive, a share, a backslash) keep the Windows rule; a path of this
// platform keeps its "/" and the root stands where the drive stands.
TEST(ShortenPath, WindowsAndLinuxForms) {
  struct Case {
    std::string path, shortened;
  } cases[] = {
      {"C:\\Board\\2026\\May\\Minutes.pdf", "C:\\..\\Minutes.pdf"},
      {"\\\\srv\\share\\dir\\a.pdf", "\\\\srv\\share\\..\\a.pdf"},
      {"dir\\a.pdf", "\\..\\a.pdf"},
      {"C:/Board/May/a.pdf", "C:\\..\\a.pdf"},
      {"/home/ann/Board/2026/Q1 report.pdf", "/../Q1 report.pdf"},
      {"/home/board/a.pdf", "/../a.pdf"},
      {"/Q1.pdf", "/Q1.pdf"},
      {"//Q1.pdf", "//Q1.pdf"},
      {"dir/a.pdf", "/../a.pdf"},
      {"/home/ann/", "/home/ann/"},
      {"C:\\Minutes.pdf", "C:\\Minutes.pdf"},
      {"Minutes.pdf", "Minutes.pdf"},
      {"\\\\srv\\share\\a.pdf", "\\\\srv\\share\\a.pdf"},
      {"C:\\Board\\", "C:\\Board\\"},
      {"C:\\\\\\a.pdf", "C:\\\\\\a.pdf"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_shorten_path(c.path), c.shortened) << c.path;
}

TEST(PdfEscape, BackslashesThenParentheses) {
  EXPECT_EQ(_pdf_escape("Q3 (final)"), "Q3 \\(final\\)");
  EXPECT_EQ(_pdf_escape("C:\\a)("), "C:\\\\a\\)\\(");
  EXPECT_EQ(_pdf_escape("plain"), "plain");
}

TEST(Stamps, MalformedPagesFailAndNameTheFault) {
  Doc doc({{612, 792}, {612, 792}});
  StampContext ctx(doc.pdf);
  QPDFObjectHandle missing = doc.page(0);
  missing.removeKey("/MediaBox");
  QPDFObjectHandle bad = doc.page(1);
  bad.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 (wide) 792]"));
  for (const QPDFObjectHandle& page : {missing, bad}) {
    EXPECT_THROW(_pg_rect(page, "bottom-right", 120, 17, 14, false), std::runtime_error);
    EXPECT_THROW(_add_watermark(ctx, page, "DRAFT"), std::runtime_error);
    EXPECT_THROW(_add_pg_num_bg(ctx, page, {478, 14, 598, 31}), std::runtime_error);
    EXPECT_THROW(_add_footer_path(ctx, page, "a", "Helvetica", 8, {478, 14, 598, 31}), std::runtime_error);
    EXPECT_EQ(stream_count(page), 1);
  }
  try {
    _add_watermark(ctx, missing, "DRAFT");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the page has no readable media box");
  }
}

// Pages that share one resource dictionary keep their own meaning of each stamp name.
TEST(Stamps, SharedResourceDictionariesAreNotChangedForOtherPages) {
  Doc doc({{612, 792}, {612, 792}, {612, 792}});
  QPDFObjectHandle shared = doc.pdf.makeIndirectObject(doc.page(0).getKey("/Resources").shallowCopy());
  for (size_t i = 0; i < 3; ++i) doc.page(i).replaceKey("/Resources", shared);
  StampContext ctx(doc.pdf);
  _add_footer_path(ctx, doc.page(0), "C:\\..\\Résumé Q3.pdf", "Helvetica-Bold", 8, {478, 14, 598, 31});
  _add_footer_path(ctx, doc.page(1), "C:\\..\\Plain.pdf", "Helvetica-Bold", 8, {478, 14, 598, 31});
  _add_footer_path(ctx, doc.page(2), "C:\\..\\Other.pdf", "Helvetica-Bold", 8, {478, 14, 598, 31});
  // Pages that add the same names with the same objects keep sharing one dictionary.
  EXPECT_EQ(doc.page(1).getKey("/Resources").getObjGen(), doc.page(2).getKey("/Resources").getObjGen());
  EXPECT_NE(doc.page(0).getKey("/Resources").getObjGen(), doc.page(1).getKey("/Resources").getObjGen());
  QPDFObjectHandle accented = resource(doc.page(0), "/Font", "/BrdPktPth");
  QPDFObjectHandle plain = resource(doc.page(1), "/Font", "/BrdPktPth");
  EXPECT_EQ(accented.getKey("/Encoding").getName(), "/WinAnsiEncoding");
  EXPECT_FALSE(plain.hasKey("/Encoding"));
  EXPECT_FALSE(shared.getKey("/Font").hasKey("/BrdPktPth"));
  EXPECT_TRUE(resource(doc.page(1), "/Font", "/F1").isDictionary());
}

// A report's pages own their direct dictionaries: the names go into them without a copy,
// and only a group that other pages hold is copied first.
TEST(Stamps, PagesThatOwnTheirResourcesAreStampedInPlace) {
  Doc doc({{612, 792}, {612, 792}});
  QPDFObjectHandle fonts =
      doc.pdf.makeIndirectObject(doc.page(0).getKey("/Resources").getKey("/Font").shallowCopy());
  for (size_t i = 0; i < 2; ++i) {
    QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
    own.replaceKey("/Font", fonts);
    doc.page(i).replaceKey("/Resources", own);
  }
  QPDFObjectHandle own = doc.page(0).getKey("/Resources");
  StampContext ctx(doc.pdf, StampContext::DirectResources::owned_by_page);
  _add_footer_path(ctx, doc.page(0), "C:\\..\\Plain.pdf", "Helvetica-Bold", 8, {478, 14, 598, 31});
  _add_watermark(ctx, doc.page(0), "DRAFT");

  EXPECT_TRUE(doc.page(0).getKey("/Resources").isSameObjectAs(own));
  EXPECT_FALSE(own.getKey("/Font").isIndirect());
  for (const char* name : {"/BrdPktPth", "/WM_F", "/F1"})
    EXPECT_TRUE(resource(doc.page(0), "/Font", name).isDictionary()) << name;
  EXPECT_TRUE(resource(doc.page(0), "/ExtGState", "/WM_GS").isDictionary());
  EXPECT_FALSE(fonts.hasKey("/BrdPktPth"));
  EXPECT_TRUE(doc.page(1).getKey("/Resources").getKey("/Font").isSameObjectAs(fonts));
  EXPECT_NE(last_stream(doc.page(0)).find("/WM_F"), std::string::npos);
}

TEST(Encoding, StandardWhereItHasTheLettersWinAnsiOtherwise) {
  auto plain = encode_standard("Q3's `final`");
  EXPECT_FALSE(plain.win_ansi);
  EXPECT_EQ(plain.codes,
            "Q3\xA9s \xC1"
            "final\xC1");  // quotesingle and grave codes
  auto accented = encode_standard("Résumé – Überblick €");
  EXPECT_TRUE(accented.win_ansi);
  EXPECT_EQ(accented.codes,
            "R\xE9sum\xE9 \x96 \xDC"
            "berblick \x80");
  EXPECT_EQ(encode_standard("Ж\x01").codes, "??");
  EXPECT_EQ(encode_standard("\xFF").codes, "\xFF");  // a stray byte reads as Latin-1
}

// What a reader sees: a stamped page read back with MuPDF, text with positions and pixels.
TEST(Stamps, ReadBackTextPositionsAndGrey) {
  std::vector<PageSpec> pages;
  for (int i = 1; i <= 8; ++i) pages.push_back({612, 792, std::nullopt, "body"});
  Doc doc(pages);
  StampContext ctx(doc.pdf);
  QPDFObjectHandle page = doc.page(2);
  PdfRect rect = _pg_rect(page, "bottom-right", 120, 17, 14, false);
  _add_watermark(ctx, page, "Überblick");
  _add_pg_num_bg(ctx, page, rect);
  _add_pg_num_content(ctx, page, *_pg_format_label("Page # of ##", 3, 8), "Times-Bold", 9, rect, 2);
  _add_footer_path(ctx, page, _shorten_path("C:\\Board\\Résumé Q3's.pdf"), "Times-Bold", 8, rect);
  std::string pdf = doc.save();

  auto lines = testing::pdf_page_lines(pdf, 2);
  auto find = [&](const std::string& text) -> const testing::PlacedText* {
    for (const auto& line : lines) {
      if (line.text == text) return &line;
    }
    return nullptr;
  };
  const auto* label = find("Page 3 of 8");
  const auto* path = find("C:\\..\\Résumé Q3's.pdf");
  const auto* mark = find("Überblick");
  ASSERT_TRUE(label && path && mark) << ::testing::PrintToString(lines.size());
  EXPECT_GE(label->x0, rect.x1);
  EXPECT_LE(label->x1, rect.x2 + 0.5);
  EXPECT_GE(label->y0, rect.y1);
  EXPECT_LE(label->y1, rect.y2);
  EXPECT_NEAR(path->x0, 12, 0.5);
  EXPECT_LT(path->x1, rect.x1);
  EXPECT_NEAR((path->y0 + path->y1) / 2, (label->y0 + label->y1) / 2, 1.0);
  EXPECT_NEAR((mark->x0 + mark->x1) / 2, 306, 25);
  EXPECT_NEAR((mark->y0 + mark->y1) / 2, 396, 25);

  // The label is black, the path mid grey, the watermark light.
  int w = 0, h = 0;
  auto pixels = testing::render_page_grey(pdf, 2, 144, &w, &h);
  auto darkest = [&](double x0, double y0, double x1, double y1) {
    int low = 255;
    for (int y = static_cast<int>((792 - y1) * 2); y < static_cast<int>((792 - y0) * 2); ++y) {
      for (int x = static_cast<int>(x0 * 2); x < static_cast<int>(x1 * 2); ++x) {
        low = std::min<int>(low, pixels[static_cast<size_t>(y) * w + x]);
      }
    }
    return low;
  };
  EXPECT_LT(darkest(label->x0, label->y0, label->x1, label->y1), 40);
  EXPECT_NEAR(darkest(path->x0, path->y0, path->x1, path->y1), 128, 20);
  EXPECT_GT(darkest(290, 380, 320, 410), 150);

  QPDF reread;
  reread.processMemoryFile("stamped", pdf.data(), pdf.size());
  for (auto& p : QPDFPageDocumentHelper(reread).getAllPages())
    EXPECT_FALSE(p.getObjectHandle().hasKey("/Annots"));
}

}  // namespace
}  // namespace quillmark::assembly
