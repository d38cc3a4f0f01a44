// The stamps in a generated report, read back as a reader sees them (MuPDF) and as objects
// (QPDF). Index and analysis pages are plain stand-ins; the stamps are the product's own.
#include <gtest/gtest.h>

#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "assembly/report.h"
#include "assembly/report_parts.h"
#include "assembly/stamping.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

using testing::make_pdf;
using testing::make_text_pdf;
using testing::PageSpec;
using testing::PlacedText;

ReportParts stamping_parts(int index_pages, int analysis_pages) {
  ReportParts parts;
  parts.stamps = page_stamp_seam();
  parts.index._count_index_pages = [index_pages](const std::vector<IndexEntry>&,
                                                 const std::optional<TitleConfig>&,
                                                 const IndexLogo*) { return index_pages; };
  parts.index._make_index_page = [index_pages](const IndexPageRequest&) {
    IndexPages pages;
    pages.pdf = make_text_pdf(index_pages, "Index");
    return pages;
  };
  parts.summary._make_summary_page = [analysis_pages](const std::string&, const std::vector<SummaryRecord>&,
                                                      const std::optional<TitleConfig>&, const std::string&,
                                                      const std::string&, const std::string&,
                                                      const std::chrono::year_month_day&) {
    return make_text_pdf(analysis_pages, "Analysis");
  };
  return parts;
}

// One analysis page, two index pages, A with 3 pages and B with 2, duplex: A is on display
// pages 3 to 5 of 8, a blank follows it, B is on 7 and 8.
ReportRequest example_report() {
  ReportRequest r;
  r.documents = {{bytes(make_text_pdf(3, "A")), "Doc A", "", "", "C:\\Board\\2026\\Résumé Q3.pdf"},
                 {bytes(make_text_pdf(2, "B")), "Doc B"}};
  r.options.pg_duplex = true;
  r.options.pg_font = "Helvetica Bold";
  r.watermark = "  Überblick ";
  r.report_filename = "Board Report May 2026.pdf";
  r.summaries = {{"A", "x", ""}};
  return r;
}

const PlacedText* find_line(const std::vector<PlacedText>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.text == text) return &line;
  }
  return nullptr;
}

bool has_line(const std::vector<PlacedText>& lines, const std::string& text) {
  return find_line(lines, text) != nullptr;
}

TEST(StampedReport, NumbersPathsAndWatermarkWhereAReaderSeesThem) {
  std::string report = build_board_report(example_report(), stamping_parts(2, 1));
  ASSERT_EQ(testing::pdf_page_count(report), 9);

  // Output page 4 (index 3) is display page 3: label in its box, path left of it, watermark
  // through the centre.
  auto lines = testing::pdf_page_lines(report, 3);
  const PlacedText* label = find_line(lines, "Page 3 of 8");
  const PlacedText* path = find_line(lines, "C:\\..\\Résumé Q3.pdf");
  const PlacedText* mark = find_line(lines, "Überblick");
  ASSERT_TRUE(label && path && mark);
  EXPECT_GE(label->x0, 478);
  EXPECT_LE(label->x1, 598.5);
  EXPECT_GE(label->y0, 14);
  EXPECT_LE(label->y1, 31);
  EXPECT_NEAR(path->x0, 12, 0.5);
  EXPECT_LT(path->x1, 472);
  EXPECT_NEAR((mark->x0 + mark->x1) / 2, 306, 25);
  EXPECT_NEAR((mark->y0 + mark->y1) / 2, 396, 25);

  struct Expect {
    int page;
    std::vector<std::string> present, absent;
  } expected[] = {
      {0, {"Page 1 of 1"}, {"Überblick", "Board Report May 2026.pdf"}},  // analysis: own numbering only
      {1, {"Board Report May 2026.pdf"}, {"Page 1 of 8", "Überblick"}},  // index: footer, no number
      {2, {"Board Report May 2026.pdf"}, {"Page 2 of 8"}},
      {5, {"Page 5 of 8", "C:\\..\\Résumé Q3.pdf", "Überblick"}, {}},
      {6, {}, {"Page 6 of 8", "Überblick"}},                         // the duplex blank gets nothing
      {7, {"Page 7 of 8", "Überblick"}, {"C:\\..\\Résumé Q3.pdf"}},  // B has no path
      {8, {"Page 8 of 8"}, {}},
  };
  for (const auto& e : expected) {
    auto page_lines = testing::pdf_page_lines(report, e.page);
    for (const auto& text : e.present) EXPECT_TRUE(has_line(page_lines, text)) << e.page << ": " << text;
    for (const auto& text : e.absent) EXPECT_FALSE(has_line(page_lines, text)) << e.page << ": " << text;
  }
  const auto index_lines = testing::pdf_page_lines(report, 1);
  const PlacedText* index_footer = find_line(index_lines, "Board Report May 2026.pdf");
  ASSERT_TRUE(index_footer);
  EXPECT_NEAR(index_footer->x0, 12, 0.5);
}

// Pages of different sizes one after the other: each page's marks are placed by its own
// media box, never by the page stamped before it.
TEST(StampedReport, EachPageIsStampedByItsOwnMediaBox) {
  const std::vector<std::pair<double, double>> sizes = {{612, 792}, {842, 595}, {300, 400}, {612, 792}};
  std::vector<PageSpec> pages;
  for (const auto& [width, height] : sizes) pages.push_back({width, height, std::nullopt, ""});
  ReportRequest request;
  request.documents = {{bytes(make_pdf(pages)), "Sizes"}};
  request.watermark = "Draft";
  const std::string report = build_board_report(request, stamping_parts(0, 0));
  ASSERT_EQ(testing::pdf_page_count(report), static_cast<int>(sizes.size()));
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const auto [width, height] = sizes[i];
    const auto lines = testing::pdf_page_lines(report, static_cast<int>(i));
    const PlacedText* mark = find_line(lines, "Draft");
    const PlacedText* label = find_line(lines, "Page " + std::to_string(i + 1) + " of 4");
    ASSERT_TRUE(mark && label);
    EXPECT_NEAR((mark->x0 + mark->x1) / 2, width / 2, 25);
    EXPECT_NEAR((mark->y0 + mark->y1) / 2, height / 2, 25);
    EXPECT_LE(label->x1, width);
    EXPECT_GE(label->x0, width - 140);
  }
}

TEST(StampedReport, ALinuxPathKeepsItsSlashesInTheFooter) {
  ReportRequest r = example_report();
  r.documents[1].source_path = "/home/ann/Board/2026/Q1 report.pdf";
  const std::string report = build_board_report(r, stamping_parts(2, 1));
  for (int page : {7, 8}) {
    auto lines = testing::pdf_page_lines(report, page);
    EXPECT_TRUE(has_line(lines, "/../Q1 report.pdf")) << page;
    EXPECT_FALSE(has_line(lines, "\\..\\Q1 report.pdf")) << page;
  }
}

TEST(StampedReport, StampsAreContentWithSharedResources) {
  Opened out(build_board_report(example_report(), stamping_parts(2, 1)));
  std::set<QPDFObjGen> number_fonts, path_fonts, states;
  for (size_t i : {3u, 4u, 5u, 7u, 8u}) {
    QPDFObjectHandle resources = out.pages[i].getKey("/Resources");
    QPDFObjectHandle font = resources.getKey("/Font").getKey("/BrdPktPgNum");
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Times-Bold") << i;  // "Helvetica Bold" draws Times-Bold
    number_fonts.insert(font.getObjGen());
    if (i <= 5) path_fonts.insert(resources.getKey("/Font").getKey("/BrdPktPth").getObjGen());
    states.insert(resources.getKey("/ExtGState").getKey("/WM_GS").getObjGen());
    // The only annotation is the back link; the stamps are in the page's content.
    QPDFObjectHandle annots = out.pages[i].getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 1) << i;
    EXPECT_EQ(annots.getArrayItem(0).getKey("/Subtype").getName(), "/Link");
    EXPECT_NE(out.content(i).find("/BrdPktPgNum 9 Tf"), std::string::npos);
  }
  EXPECT_EQ(number_fonts.size(), 1u);
  EXPECT_EQ(path_fonts.size(), 1u);  // the accented path: one WinAnsi font for the report
  EXPECT_EQ(states.size(), 1u);
  EXPECT_FALSE(out.pages[1].hasKey("/Annots") && out.pages[1].getKey("/Annots").getArrayNItems() > 0 &&
               out.pages[1].getKey("/Annots").getArrayItem(0).getKey("/Subtype").getName() != "/Link");
}

TEST(StampedReport, FormatNoneLeavesIndexFootersAndRotatedPagesReadRight) {
  ReportRequest r = example_report();
  r.options.pg_format = "NONE";
  std::string report = build_board_report(r, stamping_parts(1, 0));
  auto index_lines = testing::pdf_page_lines(report, 0);
  EXPECT_TRUE(has_line(index_lines, "Board Report May 2026.pdf"));
  auto doc_lines = testing::pdf_page_lines(report, 1);
  EXPECT_FALSE(has_line(doc_lines, "Page 2 of 6"));
  EXPECT_FALSE(has_line(doc_lines, "C:\\..\\Résumé Q3.pdf"));
  EXPECT_TRUE(has_line(doc_lines, "Überblick"));

  // A landscape page with the turn on: the label runs down the left edge.
  ReportRequest turned;
  turned.documents = {{bytes(make_pdf({{792, 612, std::nullopt, "wide"}})), "Wide"}};
  turned.options.pg_landscape_rotate = true;
  Opened out(build_board_report(turned, stamping_parts(0, 0)));
  std::string marks = out.content(0);
  EXPECT_NE(marks.find("14.000 14.000 17.000 120.000 re"), std::string::npos) << marks;
  EXPECT_NE(marks.find("0 -1 1 0 "), std::string::npos);
}

TEST(StampedReport, MalformedPageFailsTheBuildNamingDocumentAndPage) {
  // A page whose media box is not four numbers cannot be stamped.
  QPDF broken;
  std::string source = make_text_pdf(2, "X");
  broken.processMemoryFile("x", source.data(), source.size());
  QPDFObjectHandle second = broken.getAllPages().at(1);
  second.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 (wide) 792]"));
  QPDFWriter writer(broken);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  ReportRequest r;
  r.documents = {
      {bytes(std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize())), "Broken"}};
  try {
    build_board_report(r, stamping_parts(0, 0));
    ADD_FAILURE() << "the build went through";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "Page 2 of \"Broken\" cannot be stamped: the page's media box is not four numbers");
  }
}

}  // namespace
}  // namespace quillmark::assembly
