// The report built with the product's own index, outline and logo: the pages, their links
// and what a document keeps of its own bookmarks and links.
#include "assembly/report.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tests/assembly/outlined_source.h"
#include "tests/assembly/pipelines_example.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

using testing::make_text_pdf;

// Where every internal link of page i goes (output pages, 0-based), by /Dest or GoTo.
std::vector<int> internal_targets(const Opened& out, size_t i) {
  std::vector<int> targets;
  QPDFObjectHandle annots = out.pages.at(i).getKey("/Annots");
  if (!annots.isArray()) return targets;
  for (QPDFObjectHandle annot : annots.aitems()) {
    QPDFObjectHandle dest = annot.hasKey("/Dest") ? annot.getKey("/Dest") : annot.getKey("/A").getKey("/D");
    if (!dest.isArray()) continue;
    auto found = out.index_of.find(dest.getArrayItem(0).getObjGen());
    targets.push_back(found == out.index_of.end() ? -1 : found->second);
  }
  return targets;
}

int page_objects(const Opened& out) {
  int count = 0;
  for (QPDFObjectHandle object : out.pdf->getAllObjects()) {
    if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page")) ++count;
  }
  return count;
}

// "Title@page{kids}" for every outline item.
std::string outline_of(const Opened& out, const std::vector<QPDFOutlineObjectHelper>& items) {
  std::string text;
  for (QPDFOutlineObjectHelper item : items) {
    auto page = out.index_of.find(item.getDestPage().getObjGen());
    text.append(item.getTitle()).append("@");
    text.append(std::to_string(page == out.index_of.end() ? -1 : page->second));
    const std::vector<QPDFOutlineObjectHelper> kids = item.getKids();
    if (!kids.empty()) text.append("{").append(outline_of(out, kids)).append("}");
    text.append(";");
  }
  return text;
}

std::string outline_of(const Opened& out) {
  QPDFOutlineDocumentHelper helper(*out.pdf);
  return outline_of(out, helper.getTopLevelOutlines());
}

TEST(ReportIndex, ThePipelinesExampleWithTheProductsIndex) {
  // The documents' lines are on the second index page.
  ReportParts parts = pipelines_example_parts();
  ReportRequest r = pipelines_example_request();
  Opened out(build_board_report(r, parts));

  ASSERT_EQ(out.pages.size(), 9u);
  const std::vector<std::string> texts = testing::pdf_page_texts(*out.data);
  EXPECT_NE(texts[0].find("Analysis page 1"), std::string::npos);
  EXPECT_NE(texts[0].find("Page 1 of 1"), std::string::npos);
  EXPECT_NE(texts[1].find("Contents"), std::string::npos);
  EXPECT_NE(texts[2].find("Doc A"), std::string::npos) << "the documents' lines are on the second index page";
  for (size_t i : {1, 2})
    EXPECT_EQ(texts[i].find("Page "), std::string::npos) << "index pages have no number";
  EXPECT_NE(texts[3].find("Page 3 of 8"), std::string::npos);
  EXPECT_NE(texts[5].find("Page 5 of 8"), std::string::npos);
  EXPECT_EQ(texts[6].find_first_not_of(" \n"), std::string::npos) << "the duplex blank";
  EXPECT_NE(texts[7].find("Page 7 of 8"), std::string::npos);

  // The last agenda item and A's line go to output page 4, B's to page 8; the second index
  // page holds the documents' lines.
  EXPECT_EQ(internal_targets(out, 1), std::vector<int>{3});
  EXPECT_EQ(internal_targets(out, 2), (std::vector<int>{3, 7}));
  for (size_t i : {3, 4, 5, 7, 8}) EXPECT_EQ(internal_targets(out, i), std::vector<int>{1}) << i;
  EXPECT_TRUE(internal_targets(out, 6).empty());
  EXPECT_EQ(outline_of(out), "Executive Summary@0;Contents@1;Doc A@3;Doc B@7;");
}

// The count the page's header shows is the one the build makes, from the request alone:
// documents without bytes, agenda items, section headings and a title block that grows.
TEST(ReportIndex, TheIndexPageCountWithoutDocumentsIsTheBuildsOwn) {
  struct Case {
    const char* name;
    int agenda_items;
    bool descriptions;
    bool title_lines;
    bool no_index;
    int expected;  // 0 for "more than one": only the equality with the build matters
  };
  const Case cases[] = {
      {"no index", 30, false, false, true, 0},
      {"two documents", 0, false, false, false, 1},
      {"twenty-four agenda items", 24, false, false, false, 2},
      {"long descriptions and a title block", 40, true, true, false, 0},
  };
  for (const Case& c : cases) {
    ReportRequest r;
    r.documents = {{bytes(make_text_pdf(3, "A")), "Doc A", "1-2", "Finance"},
                   {bytes(make_text_pdf(1, "B")), "Doc B", "", "Governance"}};
    r.no_index = c.no_index;
    r.item_order.emplace();
    for (int i = 0; i < c.agenda_items; ++i) {
      const std::string description = c.descriptions ? std::string(300, 'w') + " words that wrap" : "";
      std::string name = "Item ";
      name.append(std::to_string(i));
      r.item_order->push_back({true, name, description});
    }
    r.item_order->push_back({});
    r.item_order->push_back({});
    if (c.title_lines) {
      TitleConfig title;
      title.lines.assign(6, TitleLine{"Board of Directors", false, "Arial", 28});
      r.title_config = title;
    }
    const int built = static_cast<int>(Opened(build_board_report(r)).pages.size()) - 3;

    ReportRequest count_only = r;
    for (ReportDocument& document : count_only.documents) document.bytes = nullptr;
    const int counted = count_report_index_pages(count_only);
    EXPECT_EQ(counted, built) << c.name;
    if (c.no_index) {
      EXPECT_EQ(counted, 0) << c.name;
    }
    if (c.expected > 0) {
      EXPECT_EQ(counted, c.expected) << c.name;
    }
    if (c.descriptions) {
      EXPECT_GT(counted, 2) << c.name;
    }
  }
}

// The outlined source, selected "2-4, 7", after one index page.
ReportRequest outlined_source_report() {
  const std::string plain = make_text_pdf(8, "Source");
  QPDF source;
  source.processMemoryFile("source", plain.data(), plain.size());
  testing::add_outline_and_links(source);
  ReportRequest r;
  r.documents = {{bytes(testing::save_pdf(source)), "Source", "2-4, 7"}};
  r.options.pg_format = "None";
  return r;
}

TEST(ReportIndex, ADocumentKeepsItsBookmarksAndLinksOnTheSelectedPages) {
  Opened out(build_board_report(outlined_source_report()));
  ASSERT_EQ(out.pages.size(), 5u);
  EXPECT_EQ(outline_of(out),
            "Contents@0;Source@1{Chapter 2@1{Section 3@2;Deep 7@4;};Chapter 4@3;Named Seven@4;};");
  // Page 2 (output 1): the three links to page 7 land on output page 4, the one to page 5
  // is gone; then the back link to the index.
  EXPECT_EQ(internal_targets(out, 1), (std::vector<int>{4, 4, 4, 0}));
  EXPECT_EQ(page_objects(out), 5) << "no page the report leaves out is copied in";
}

TEST(ReportIndex, WithoutKeepingThemTheDocumentBringsNeitherBookmarksNorLinkChanges) {
  ReportRequest r = outlined_source_report();
  r.options.keep_source_outlines = false;
  r.options.keep_source_links = false;
  Opened out(build_board_report(r));
  ASSERT_EQ(out.pages.size(), 5u);
  EXPECT_EQ(outline_of(out), "Contents@0;Source@1;");
  // The links stay as the source had them: the two explicit ones name no page of the report
  // (QPDF does not copy a page that is only referred to), the named ones and the one to page 5
  // name nothing that resolves; then the back link.
  EXPECT_EQ(internal_targets(out, 1), (std::vector<int>{-1, -1, 0}));
  EXPECT_EQ(out.pages.at(1).getKey("/Annots").getArrayNItems(), 6);
}

}  // namespace
}  // namespace quillmark::assembly

namespace quillmark::assembly {
namespace {

TEST(ReportIndex, ChangedAndNewDocumentsAreMarkedOnTheIndexAndListedInTheOutline) {
  struct Case {
    const char* name;
    std::string since;
    std::vector<std::string> marks;  // of A, B, C
    std::string outline;
  };
  const Case cases[] = {
      {"marked",
       "2026-03-31",
       {"updated", "", "new"},
       "Contents@0;Doc A@1;Doc B@3;Doc C@4;Changed since 2026-03-31@1{Doc A (updated)@1;Doc C (new)@4;};"},
      {"nothing changed", "", {"", "", ""}, "Contents@0;Doc A@1;Doc B@3;Doc C@4;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportRequest r;
    r.documents = {{bytes(make_text_pdf(2, "A")), "Doc A"},
                   {bytes(make_text_pdf(1, "B")), "Doc B"},
                   {bytes(make_text_pdf(1, "C")), "Doc C"}};
    for (size_t i = 0; i < 3; ++i) r.documents[i].change_mark = c.marks[i];
    r.changed_since = c.since;
    Opened out(build_board_report(r));
    const std::string index = testing::pdf_page_texts(*out.data).at(0);
    for (size_t i = 0; i < 3; ++i) {
      const std::string title = std::string("Doc ") + char('A' + i);
      const std::string marked = c.marks[i].empty() ? title : title + " (" + c.marks[i] + ")";
      EXPECT_NE(index.find(marked), std::string::npos) << marked << "\n" << index;
    }
    EXPECT_EQ(index.find("Doc B ("), std::string::npos);
    EXPECT_EQ(outline_of(out), c.outline);
  }
}

}  // namespace
}  // namespace quillmark::assembly
