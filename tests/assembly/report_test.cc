// The report pipeline, read back with QPDF and rendered with MuPDF.
#include "assembly/report.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "assembly/page_selection.h"
#include "assembly/report_options.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

using json = nlohmann::ordered_json;
using testing::make_pdf;
using testing::make_text_pdf;
using testing::PageSpec;

// Stamps that mark each page with what the pipeline asked for, in keys of the page that
// survive the save, so the numbering can be read back from the report.
void mark(QPDFPageObjectHelper& page, const char* key, const std::string& text) {
  // A second mark under the same key replaces the first, so a page stamped twice shows only the
  // last text.
  page.getObjectHandle().replaceKey(key, QPDFObjectHandle::newString(text));
}

// Reads back what mark() wrote. A page without the key gives "-", which the expectations use for
// "not stamped"; an index past the last page throws from at().
std::string marked(const Opened& out, size_t i, const char* key) {
  QPDFObjectHandle value = out.pages.at(i).getKey(key);
  return value.isString() ? value.getStringValue() : "-";
}

// Draws nothing: it turns the arguments of the stamping calls into page keys. It keeps no state of
// its own, so the results depend only on which page a call was made for.
class MarkingStamper final : public PageStamper {
 public:
  // Only the one format the tests count with gives a text. Page 3 of 8 becomes "Page 3 of 8";
  // another format gives nullopt.
  std::optional<std::string> page_label(const std::string& fmt, long long c, long long t) override {
    if (fmt == "Page # of ##") return "Page " + std::to_string(c) + " of " + std::to_string(t);
    return std::nullopt;
  }
  // Not a real position but a code for the arguments: x1 is 1 when turned, y1 is 0 for
  // bottom-right and 1 elsewhere, x2 is width plus padding, y2 the height. add_page_number and
  // add_footer_path decode it from the rectangle they are handed.
  PdfRect page_number_box(QPDFPageObjectHelper&, const std::string& location, double w, double h, double pad,
                          bool turn) override {
    return PdfRect{turn ? 1.0 : 0.0, location == "bottom-right" ? 0.0 : 1.0, w + pad, h};
  }
  // Records only that a background patch was asked for; its rectangle is ignored.
  void add_page_number_patch(QPDFPageObjectHelper& page, const PdfRect&) override {
    mark(page, "/TestBg", "bg");
  }
  void add_page_number(QPDFPageObjectHelper& page, const std::string& text, const std::string& font, int size,
                       const PdfRect& rect, int align) override {
    mark(page, "/TestLabel", text + " in " + font + " " + std::to_string(size));
    // Unpacks the rectangle of page_number_box: x2 134, y2 17 and x1 0 with align 2 read "134x17
    // align 2"; with x1 1, " turned" follows.
    mark(page, "/TestBox",
         std::to_string(static_cast<int>(rect.x2)) + "x" + std::to_string(static_cast<int>(rect.y2)) +
             " align " + std::to_string(align) + (rect.x1 > 0 ? " turned" : ""));
  }
  // The prefix shows in a footer mark that the path went through this call before it was drawn.
  std::string shorten_path(const std::string& path) override { return "short:" + path; }
  // The box is reduced to its corner: y1 is 0 only if page_number_box was asked for
  // "bottom-right".
  void add_footer_path(QPDFPageObjectHelper& page, const std::string& text, const std::string& font, int size,
                       const PdfRect& rect) override {
    mark(page, "/TestFooter",
         text + " in " + font + " " + std::to_string(size) + (rect.y1 == 0 ? " bottom-right" : " elsewhere"));
  }
  void add_watermark(QPDFPageObjectHelper& page, const std::string& text) override {
    // Kept exactly as received, so blanks that were not trimmed beforehand would show in the mark.
    mark(page, "/TestWatermark", text);
  }
};

// Hands out a new stamper at each call. That is harmless because the marks live in the pages and
// not in the stamper.
PageStampSeam marking_stamps() {
  PageStampSeam seam;
  seam.make_stamper = [](QPDF&) { return std::make_unique<MarkingStamper>(); };
  return seam;
}

// An entry as the index drawer sees it, in the keys the assertions read.
json as_json(const IndexEntry& entry) {
  // An agenda item has no start page to report, and its title goes under "name". The json type
  // keeps keys in the order written here, so the tests can compare dump() with a fixed string.
  if (entry.kind == IndexEntry::Kind::agenda) {
    return {{"type", "agenda"}, {"name", entry.title}, {"description", entry.description}};
  }
  return {{"type", "document"},
          {"title", entry.title},
          {"start_page", entry.start_page},
          {"section_heading", entry.section}};
}

// Index pages drawn as plain text pages; one entry rectangle per document on `entry_pages`.
IndexPageSeam text_index(int counted, int drawn, const std::vector<int>& entry_pages,
                         json* seen_entries = nullptr) {
  // Counting and drawing are two separate steps of the seam, and `counted` and `drawn` can be set
  // apart to make them disagree. The lambdas copy their settings, but `seen_entries` is a bare
  // pointer whose target must outlive the build.
  IndexPageSeam seam;
  seam._count_index_pages = [counted](const std::vector<IndexEntry>&, const std::optional<TitleConfig>&,
                                      const IndexLogo*) { return counted; };
  seam._make_index_page = [drawn, entry_pages, seen_entries](const IndexPageRequest& request) {
    // The list is started afresh at each call, so after the build it holds the entries of the last
    // drawing only.
    if (seen_entries) {
      *seen_entries = json::array();
      for (const IndexEntry& entry : request.entries) seen_entries->push_back(as_json(entry));
    }
    IndexPages pages;
    pages.pdf = make_text_pdf(drawn, "Index");
    // The page number of a rectangle counts from 0 within the index pages, not within the whole
    // report. All rectangles share one place, as the tests look only at link targets.
    for (int p : entry_pages) pages.entry_rects.push_back({{72, 600, 300, 620}, p});
    return pages;
  };
  return seam;
}

// Ignores the summaries and titles it is given and returns `pages` plain pages reading "Analysis
// page 1" and so on.
SummaryPageSeam text_summary(int pages) {
  SummaryPageSeam seam;
  seam._make_summary_page = [pages](const std::string&, const std::vector<SummaryRecord>&,
                                    const std::optional<TitleConfig>&, const std::string&, const std::string&,
                                    const std::string&, const std::chrono::year_month_day&) {
    return make_text_pdf(pages, "Analysis");
  };
  return seam;
}

// The common sample. Doc A has four pages of which "1-3" keeps three, an odd number, so duplex
// adds a blank before the two pages of Doc B: 3 + 1 + 2 = 6 output pages. Only Doc A has a path,
// which lets the tests see who gets a footer.
ReportRequest two_documents() {
  ReportRequest r;
  r.documents = {{bytes(make_text_pdf(4, "A")), "Doc A", "1-3", "", "C:\\Board\\a.pdf"},
                 {bytes(make_text_pdf(2, "B")), "Doc B"}};
  r.options.pg_duplex = true;
  return r;
}

TEST(Report, ThePartsOwnExampleNumbersBlanksAndLinks) {
  ReportParts parts;
  parts.stamps = marking_stamps();
  parts.index = text_index(2, 2, {0, 1});
  parts.summary = text_summary(1);
  ReportRequest r = two_documents();
  r.summaries = {{"A", "x", ""}};
  Opened out(build_board_report(r, parts));

  // One analysis page, two index pages, three of Doc A, the blank, two of Doc B.
  ASSERT_EQ(out.pages.size(), 9u);
  // Analysis pages are numbered on their own, "1 of 1", and do not enter the other count. That one
  // starts with the two unlabelled index pages, so Doc A begins at 3 and the total is 2 + 6 = 8.
  // The blank shows no label but uses up number 6, hence Doc B starts at 7.
  const char* expected[] = {"Page 1 of 1", "-", "-",           "Page 3 of 8", "Page 4 of 8",
                            "Page 5 of 8", "-", "Page 7 of 8", "Page 8 of 8"};
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    std::string want = expected[i];
    // Font and size were not set in the request, so Helvetica-Bold 9 is the default.
    EXPECT_EQ(marked(out, i, "/TestLabel"), want == "-" ? want : want + " in Helvetica-Bold 9");
  }
  // Footer lines on A (it has a path), not on B, never on the blank or analysis pages.
  const char* footer = "short:C:\\Board\\a.pdf in Helvetica-Bold 8 bottom-right";
  const char* footers[] = {"-", "-", "-", footer, footer, footer, "-", "-", "-"};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(marked(out, i, "/TestFooter"), footers[i]) << i;
  EXPECT_EQ(marked(out, 0, "/TestBox"), "134x17 align 2");  // analysis pages are never turned
  // The blank: US Letter, nothing on it, no link.
  QPDFObjectHandle::Rectangle blank = out.pages[6].getKey("/MediaBox").getArrayAsRectangle();
  // Width and height of US Letter in points, 8.5 by 11 inches at 72 to the inch.
  EXPECT_EQ(blank.urx - blank.llx, 612);
  EXPECT_EQ(blank.ury - blank.lly, 792);
  EXPECT_TRUE(out.link_targets(6).empty());
  // Index lines to the documents' first pages (output pages 4 and 8), back links to page 2.
  EXPECT_EQ(out.link_targets(1), std::vector<int>{3});
  EXPECT_EQ(out.link_targets(2), std::vector<int>{7});
  // Doc B is listed on the second index page, yet its back links also lead to the first one,
  // output page 2.
  for (size_t i : {3, 4, 5, 7, 8}) EXPECT_EQ(out.link_targets(i), std::vector<int>{1}) << i;
  EXPECT_TRUE(out.link_targets(0).empty());
  QPDFObjectHandle back = out.pages[3].getKey("/Annots").getArrayItem(0);
  // The back link is a half-inch square in the lower-left corner, and its zero border keeps
  // viewers from drawing a frame around it.
  EXPECT_EQ(back.getKey("/Rect").unparse(), "[ 0 0 36 36 ]");
  EXPECT_EQ(back.getKey("/Border").unparse(), "[ 0 0 0 ]");
  // The action has to be an object of its own, referred to from the link rather than written
  // inside it.
  EXPECT_TRUE(back.getKey("/A").isIndirect());
  // Item 0 of the destination is the page; item 1, /Fit, makes the viewer show that page whole.
  EXPECT_EQ(back.getKey("/A").getKey("/D").getArrayItem(1).unparse(), "/Fit");
}

TEST(Report, WithoutIndexPagesNumbersStartAtOneAndNothingLinks) {
  ReportParts parts;
  // The index part stays empty, so no index pages are made although the request does not set
  // no_index.
  parts.stamps = marking_stamps();
  ReportRequest r = two_documents();
  r.options.pg_landscape_rotate = true;
  r.options.pg_location = "top-center";
  Opened out(build_board_report(r, parts));
  ASSERT_EQ(out.pages.size(), 6u);
  // With no index pages in front, numbering starts at 1, and the total is the six pages of
  // two_documents() with the blank included.
  EXPECT_EQ(marked(out, 0, "/TestLabel"), "Page 1 of 6 in Helvetica-Bold 9");
  // "top-center" arrives as align 1, where the default bottom-right gives 2. "turned" shows that
  // pg_landscape_rotate reaches page_number_box.
  EXPECT_EQ(marked(out, 0, "/TestBox"), "134x17 align 1 turned");
  EXPECT_EQ(marked(out, 3, "/TestLabel"), "-");  // the blank
  // The blank must not get the patch either, or an empty page would show a coloured box without a
  // number.
  EXPECT_EQ(marked(out, 3, "/TestBg"), "-");
  EXPECT_EQ(marked(out, 5, "/TestLabel"), "Page 6 of 6 in Helvetica-Bold 9");
  for (size_t i = 0; i < out.pages.size(); ++i) EXPECT_TRUE(out.link_targets(i).empty()) << i;
}

TEST(Report, BuiltWithTheProductsOwnPartsKeepsPagesInOrder) {
  // No parts are passed, so the real index and stamps are used: one contents page, then the six
  // pages of two_documents().
  std::string report = build_board_report(two_documents());
  auto texts = testing::pdf_page_texts(report);
  ASSERT_EQ(texts.size(), 7u);
  const char* expected[] = {"Contents", "A page 1", "A page 2", "A page 3", "", "B page 1", "B page 2"};
  for (size_t i = 0; i < texts.size(); ++i) {
    // An empty expectation stands for the duplex blank. The other pages are searched rather than
    // compared, since they also carry stamped text.
    if (*expected[i]) {
      EXPECT_NE(texts[i].find(expected[i]), std::string::npos) << i;
    } else {
      // Text extraction may still return spaces or line ends for an empty page; only other
      // characters count as content.
      EXPECT_EQ(texts[i].find_first_not_of(" \n"), std::string::npos) << i;
    }
  }
}

TEST(Report, DuplexBlanksOnlyBetweenDocumentsOfOddLength) {
  struct Case {
    std::vector<int> pages;
    bool duplex;
    int expected;
  };
  // A blank goes in after a document of odd length when another one follows, so that the next
  // starts on a front side. A lone one-page document is also the last, and stays at 1.
  const Case cases[] = {
      {{3, 3}, true, 7},     // after the first only, never after the last
      {{3, 2, 1}, true, 7},  // 3 + blank, 2, 1
      {{2, 2}, true, 4},    {{3, 3}, false, 6}, {{1}, true, 1},
  };
  for (const Case& c : cases) {
    ReportRequest r;
    // Without index pages the page count is that of the documents and blanks alone.
    r.no_index = true;
    for (int p : c.pages) r.documents.push_back({bytes(make_text_pdf(p))});
    r.options.pg_duplex = c.duplex;
    EXPECT_EQ(testing::pdf_page_count(build_board_report(r)), c.expected);
  }
}

TEST(Report, IndexPagesThatDoNotAddUpFailTheBuild) {
  ReportParts parts;
  // Two index pages are counted but three are drawn. Start pages worked out from the count would
  // all be one too low, so the build must throw and not save wrong numbers.
  parts.index = text_index(2, 3, {0, 1});
  EXPECT_THROW(build_board_report(two_documents(), parts), std::runtime_error);
}

TEST(Report, IndexEntriesFollowTheItemOrder) {
  // Declared before `parts`, whose index lambda keeps a pointer to it.
  json entries;
  ReportParts parts;
  // Two rectangles for three entries: one per document, none for the agenda item.
  parts.index = text_index(1, 1, {0, 0}, &entries);
  ReportRequest r = two_documents();
  r.documents[0].section_heading = "Finance";
  // A default item is a place for the next document. There are three such places for two
  // documents.
  r.item_order = std::vector<ReportItem>{{true, "Call to order", "Chair"}, {}, {}, {}};
  // The report itself is not looked at; the build is run for the entries it leaves in `entries`.
  build_board_report(r, parts);
  ASSERT_EQ(entries.size(), 3u);  // the item beyond the last document is dropped
  EXPECT_EQ(entries[0].dump(), R"({"type":"agenda","name":"Call to order","description":"Chair"})");
  // One index page comes first, so Doc A starts on page 2. Its three pages and the blank take 2 to
  // 5, which puts Doc B on 6.
  EXPECT_EQ(entries[1].dump(),
            R"({"type":"document","title":"Doc A","start_page":2,"section_heading":"Finance"})");
  EXPECT_EQ(entries[2].dump(), R"({"type":"document","title":"Doc B","start_page":6,"section_heading":""})");
}

TEST(Report, NoIndexAnalysisOnlyIsTheAnalysisPagesAlone) {
  ReportParts parts;
  // An index part that would give one page is set on purpose: no_index must win over it.
  parts.index = text_index(1, 1, {});
  parts.summary = text_summary(2);
  ReportRequest r;
  r.no_index = true;
  r.summaries = {{"h", "t", ""}};
  auto texts = testing::pdf_page_texts(build_board_report(r, parts));
  // A request without documents is valid as long as there are summaries, and no contents page or
  // blank is added to the two pages.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[1].find("Analysis page 2"), std::string::npos);
}

TEST(Report, PageSelectionAndFontRule) {
  ReportParts parts;
  parts.stamps = marking_stamps();
  ReportRequest r;
  // "3+" runs from page 3 to the end, so the five-page source gives pages 3, 4 and 5.
  r.documents = {{bytes(make_text_pdf(5)), "", "3+"}};
  r.options.pg_font = "Helvetica Bold";
  r.options.pg_font_size = 11;  // the page's 11.7, as read
  std::string report = build_board_report(r, parts);
  auto texts = testing::pdf_page_texts(report);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("Doc page 3"), std::string::npos);
  EXPECT_NE(texts[2].find("Doc page 5"), std::string::npos);
  Opened out(report);
  // "Helvetica Bold", written with a space, does not come out as Helvetica-Bold but as Times-Bold.
  // Numbering counts the three selected pages, not the five of the source.
  EXPECT_EQ(marked(out, 0, "/TestLabel"), "Page 1 of 3 in Times-Bold 11");
  // 11 + 8 = 19, against 17 at the default size 9. The width part stays 134, so it does not depend
  // on the font size.
  EXPECT_EQ(marked(out, 0, "/TestBox"), "134x19 align 2");  // box height: size + 8

  r.documents[0].page_selection = "0";
  // Caught by hand instead of with EXPECT_THROW because the exact message is checked. ADD_FAILURE
  // reports a build that wrongly succeeds.
  try {
    build_board_report(r, parts);
    ADD_FAILURE() << "built";
  } catch (const PageSelectionError& e) {
    EXPECT_STREQ(e.what(), "This PDF does not contain page 0.");
  }
}

TEST(Report, FormatNoneDrawsNoNumbersNoFootersButTheIndexFooterStays) {
  ReportParts parts;
  parts.stamps = marking_stamps();
  parts.index = text_index(1, 1, {0, 0});
  ReportRequest r = two_documents();
  // Written in capitals here and as "None" elsewhere. Doc A has a path, so its missing footer
  // shows that this format turns document footers off too.
  r.options.pg_format = "NONE";
  // Differs from the corner where the index footer is expected, which shows that the footer does
  // not follow pg_location.
  r.options.pg_location = "top-left";
  r.report_filename = "/reports/Q2.pdf";
  r.watermark = "  DRAFT  ";
  Opened out(build_board_report(r, parts));
  ASSERT_EQ(out.pages.size(), 7u);
  for (size_t i = 0; i < out.pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marked(out, i, "/TestLabel"), "-");
    // Page 0 is the index page; its footer comes from report_filename and not from a document's
    // path.
    EXPECT_EQ(marked(out, i, "/TestFooter"),
              i == 0 ? "short:/reports/Q2.pdf in Helvetica-Bold 8 bottom-right" : "-");
    // The watermark goes on document pages only, not on the index or the blank.
    EXPECT_EQ(marked(out, i, "/TestWatermark"), i == 0 || i == 4 ? "-" : "DRAFT");
  }
}

TEST(Report, BadInputFailsWithAMessage) {
  ReportRequest r = two_documents();
  r.documents[1].bytes = bytes("not a pdf");
  try {
    build_board_report(r);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    // The title has to be in the message, or a user with many documents could not tell which one
    // to replace.
    EXPECT_NE(std::string(e.what()).find("Doc B"), std::string::npos) << e.what();
  }
}

// Sources are opened several at a time; the failure reported is still the first one in the
// list, whichever thread met it first.
TEST(Report, TheFirstBadDocumentInListOrderIsTheOneNamed) {
  // Each case breaks two of twelve documents and expects the one with the lower index. Indexes
  // count from 0 and titles from 1, so index 5 is "Doc 6".
  struct Case {
    std::map<size_t, std::string> broken;  // index -> bytes ("" for none at all)
    std::string message;
  } cases[] = {
      {{{5, "not a pdf"}, {9, "%PDF-1.4 torn"}}, "Cannot read the PDF of \"Doc 6\": "},
      {{{3, ""}, {8, "not a pdf"}}, "No PDF for Doc 4"},
      {{{2, "not a pdf"}, {11, ""}}, "Cannot read the PDF of \"Doc 3\": "},
  };
  for (const Case& c : cases) {
    ReportRequest r;
    for (size_t i = 0; i < 12; ++i) {
      auto found = c.broken.find(i);
      // An empty string in the map becomes a null pointer, a document with no bytes at all, which
      // has its own message.
      r.documents.push_back({found == c.broken.end() ? bytes(make_text_pdf(3, "D"))
                             : found->second.empty() ? nullptr
                                                     : bytes(found->second),
                             "Doc " + std::to_string(i + 1)});
    }
    try {
      build_board_report(r);
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      // Only the beginning is compared, because the detail that follows the colon in a read error
      // is not fixed by the case.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

TEST(Report, InteractiveFormCarriesTheStandardFonts) {
  Opened out(build_board_report(two_documents()));
  QPDFObjectHandle form = out.pdf->getRoot().getKey("/AcroForm");
  // The form has no fields. It is there for its resources, where fields added later can find their
  // fonts.
  EXPECT_EQ(form.getKey("/Fields").unparse(), "[ ]");
  QPDFObjectHandle fonts = form.getKey("/DR").getKey("/Font");
  // The short names are those that form fields commonly use in their appearance strings. The six
  // base fonts belong to the standard fonts of PDF, so a dictionary naming one needs no embedded
  // font file.
  const std::pair<const char*, const char*> aliases[] = {
      {"/Helv", "/Helvetica"},  {"/HeBo", "/Helvetica-Bold"}, {"/TiRo", "/Times-Roman"},
      {"/TiBo", "/Times-Bold"}, {"/Cour", "/Courier"},        {"/CoBo", "/Courier-Bold"}};
  for (const auto& [alias, base] : aliases) {
    QPDFObjectHandle font = fonts.getKey(alias);
    EXPECT_TRUE(font.isIndirect()) << alias;
    EXPECT_EQ(font.getKey("/Type").unparse(), "/Font");
    EXPECT_EQ(font.getKey("/Subtype").unparse(), "/Type1");
    EXPECT_EQ(font.getKey("/BaseFont").unparse(), base);
  }
}

TEST(Report, SourceStreamsPassThroughUntouched) {
  // A content stream with a filter array: the writer must not decode and compress it again.
  const std::string plain = make_text_pdf(1);
  QPDF source;
  source.processMemoryFile("s", plain.data(), plain.size());
  QPDFObjectHandle page = source.getAllPages().at(0);
  std::string raw = "78 9C 4B 02 00 00 62 00 62 >";  // zlib of "a", hex-encoded
  // The stream is created in `source`, the document whose page is to refer to it.
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&source);
  // The filters apply in this order on reading: first the hex digits, then zlib. The null says
  // that neither has parameters.
  stream.replaceStreamData(raw, QPDFObjectHandle::parse("[ /ASCIIHexDecode /FlateDecode ]"),
                           QPDFObjectHandle::newNull());
  page.replaceKey("/Contents", stream);
  QPDFWriter writer(source);
  writer.setOutputMemory();
  // Without this the writer could decode and recompress the stream while preparing the source, and
  // the unusual filters would be gone before the report is built.
  writer.setStreamDataMode(qpdf_s_preserve);
  writer.write();
  auto written = writer.getBufferSharedPointer();
  ReportRequest r;
  r.no_index = true;
  r.documents = documents_of(
      {bytes(std::string(reinterpret_cast<const char*>(written->getBuffer()), written->getSize()))});
  Opened out(build_board_report(r));
  bool found = false;
  // The report may put streams of its own around the page's content, so all of them are searched
  // for the original one.
  for (QPDFObjectHandle content : QPDFPageObjectHelper(out.pages[0]).getPageContents()) {
    // Raw data is the stored bytes before filters are undone. Decoded data would look the same
    // even after a recompression.
    auto data = content.getRawStreamData();
    std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    if (text == raw) {
      found = true;
      // Equal bytes are not enough: under another filter entry they could no longer be decoded.
      EXPECT_EQ(content.getDict().getKey("/Filter").unparse(), "[ /ASCIIHexDecode /FlateDecode ]");
    }
  }
  EXPECT_TRUE(found);
}

// The procedure sets of page resources have been obsolete since PDF 1.4 and readers ignore
// them; the report leaves them out, whether a page has its resources to itself or shares
// them, and keeps everything else the resources name.
TEST(Report, PagesLeaveOutTheObsoleteProcedureSets) {
  const std::string plain = make_text_pdf(2, "Paper");
  QPDF source;
  source.processMemoryFile("s", plain.data(), plain.size());
  std::vector<QPDFObjectHandle> pages = source.getAllPages();
  // A copy, so that adding the key cannot change a dictionary that the second page might use as
  // well.
  QPDFObjectHandle own = pages[0].getKey("/Resources").shallowCopy();
  own.replaceKey("/ProcSet", QPDFObjectHandle::parse("[ /PDF /Text ]"));
  pages[0].replaceKey("/Resources", own);
  // Made indirect, the form in which pages can share one resource dictionary; the first page keeps
  // its own inline.
  QPDFObjectHandle shared = source.makeIndirectObject(pages[1].getKey("/Resources").shallowCopy());
  shared.replaceKey("/ProcSet", QPDFObjectHandle::parse("[ /PDF /Text /ImageC ]"));
  pages[1].replaceKey("/Resources", shared);
  QPDFWriter writer(source);
  writer.setOutputMemory();
  writer.write();
  auto written = writer.getBufferSharedPointer();
  const std::string with_procsets(reinterpret_cast<const char*>(written->getBuffer()), written->getSize());
  ReportRequest r;
  r.no_index = true;
  r.documents = documents_of({bytes(with_procsets)});
  const std::string report = build_board_report(r);
  Opened out(report);
  ASSERT_EQ(out.pages.size(), 2u);
  for (QPDFObjectHandle page : out.pages) {
    QPDFObjectHandle resources = page.getKey("/Resources");
    EXPECT_FALSE(resources.hasKey("/ProcSet"));
    // Removing the key must not take the fonts with it, or the page text could not be drawn.
    EXPECT_TRUE(resources.getKey("/Font").isDictionary());
  }
  const std::vector<std::string> texts = testing::pdf_page_texts(report);
  ASSERT_EQ(texts.size(), 2u);
  // rfind with position 0 matches only at the start of the text, so a page number stamped after it
  // does no harm.
  EXPECT_EQ(texts[0].rfind("Paper page 1\n", 0), 0u);
  EXPECT_EQ(texts[1].rfind("Paper page 2\n", 0), 0u);
}

// Collects what it is given; fails as a full disk would after `fail_after` bytes.
class TestOutput : public ReportOutput {
 public:
  // Without a limit the output accepts everything.
  explicit TestOutput(std::optional<size_t> fail_after = std::nullopt) : fail_after_(fail_after) {}
  void write(const char* data, size_t size) override {
    // Counted before the check, so a write that fails is counted too.
    ++writes;
    // The limit is on the total after this write. With a limit of 1000, a first write of 5000
    // bytes throws and keeps nothing, while one of exactly 1000 passes.
    if (fail_after_ && bytes.size() + size > *fail_after_) {
      throw std::system_error(ENOSPC, std::generic_category(), "cannot write the report");
    }
    bytes.append(data, size);
  }
  std::string bytes;
  int writes = 0;

 private:
  std::optional<size_t> fail_after_;
};

// Written to an output as it is saved, the report is the one built in memory, in a few
// large writes. An output that fails hands its failure to the fallback, whose output then
// gets the whole report from its first byte; without a fallback, or when the output never
// failed, the build fails as before.
TEST(Report, WrittenToAnOutputOrItsFallbackWhenTheOutputFails) {
  const ReportRequest request = two_documents();
  TestOutput output;
  const WrittenReport written = build_board_report(request, output);
  // One contents page plus the six pages of two_documents().
  EXPECT_EQ(written.pages, 7);
  EXPECT_EQ(written.bytes, output.bytes.size());
  EXPECT_LE(output.writes, 2);
  // Compared by page text and not byte for byte, since two saves may differ in details such as the
  // file identifier.
  EXPECT_EQ(testing::pdf_page_texts(output.bytes), testing::pdf_page_texts(build_board_report(request)));

  // 1000 bytes is less than the report takes, so `full` is sure to fail; `fallback` has no limit.
  TestOutput full(1000), fallback;
  std::vector<std::string> failures;
  const WrittenReport rescued = build_board_report(request, full, default_report_parts(),
                                                   [&](const std::exception& e) -> ReportOutput& {
                                                     // The handler gets the output's exception and
                                                     // returns the output to use instead, by reference,
                                                     // so that object must live until the build has
                                                     // returned.
                                                     failures.push_back(e.what());
                                                     return fallback;
                                                   });
  // Exactly one call of the handler. system_error joins the text given to it and the system's
  // message for ENOSPC with a colon.
  EXPECT_EQ(failures, std::vector<std::string>{"cannot write the report: No space left on device"});
  // The count covers the fallback alone; bytes the failed output may have accepted are not added.
  EXPECT_EQ(rescued.bytes, fallback.bytes.size());
  EXPECT_EQ(testing::pdf_page_texts(fallback.bytes), testing::pdf_page_texts(output.bytes));

  TestOutput again(1000);
  EXPECT_THROW(build_board_report(request, again), std::system_error);
  ReportRequest bad = request;
  // Doc A has four pages, so selecting page 9 fails while the report is put together, before
  // anything is saved.
  bad.documents[0].page_selection = "9";
  TestOutput unused;
  EXPECT_THROW(build_board_report(bad, unused, default_report_parts(),
                                  [&](const std::exception&) -> ReportOutput& {
                                    // The handler is for output failures only; a failure of the
                                    // input must go straight to the caller. The return after it
                                    // merely satisfies the lambda's type.
                                    ADD_FAILURE() << "no output failed";
                                    return unused;
                                  }),
               std::exception);
  // A build that fails on its input leaves the output untouched, so the caller has no half-written
  // report to remove.
  EXPECT_EQ(unused.writes, 0);
}

}  // namespace
}  // namespace quillmark::assembly
