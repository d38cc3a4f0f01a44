/*
 * Checks, on PDFs made in memory, how bookmarks and a source's own outline and links end up in an
 * assembled report. The tests fill a QPDF, call the code under test and mostly save and reopen the
 * result through Reopened, whose outline() gives ReadItem trees that compare in one step. For a
 * source the order matters: links are prepared before its pages are copied, the copies are
 * collected in a SourcePageMap, and links and outline items are then resolved against the finished
 * map.
 */
#include "assembly/outline.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tests/assembly/outlined_source.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

// An outline read back: "Title@page" with children in braces.
struct ReadItem {
  std::string title;
  int page = -1;
  std::vector<ReadItem> kids;
  // Compares kids too, level by level, so one EXPECT_EQ on the top-level items covers the whole
  // tree.
  bool operator==(const ReadItem&) const = default;
};

// GoogleTest prints a failed comparison through this: a section on page index 3 with one document
// reads Governance@3{Minutes@3;}.
std::ostream& operator<<(std::ostream& out, const ReadItem& item) {
  out << item.title << "@" << item.page;
  if (!item.kids.empty()) {
    out << "{";
    for (const ReadItem& kid : item.kids) out << kid << ";";
    out << "}";
  }
  return out;
}

// Saves the document and parses the result, so the tests see what reached the file. bytes is
// declared before pdf because processMemoryFile reads from the caller's buffer without copying it:
// the buffer must be filled first and destroyed last.
struct Reopened {
  std::string bytes;
  QPDF pdf;
  explicit Reopened(QPDF& source) : bytes(testing::save_pdf(source)) {
    pdf.processMemoryFile("report", bytes.data(), bytes.size());
  }
  // Matches on object and generation number, which identify a page within one file, so the handle
  // must come from this pdf. The result counts from zero and is -1 when no page matches.
  int index_of(QPDFObjectHandle page) {
    const auto& pages = pdf.getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
      if (pages[i].getObjGen() == page.getObjGen()) return static_cast<int>(i);
    }
    return -1;
  }
  std::vector<ReadItem> read(std::vector<QPDFOutlineObjectHelper> items) {
    std::vector<ReadItem> out;
    for (QPDFOutlineObjectHelper& item : items)
      out.push_back({item.getTitle(), index_of(item.getDestPage()), read(item.getKids())});
    return out;
  }
  std::vector<ReadItem> outline() {
    QPDFOutlineDocumentHelper helper(pdf);
    return read(helper.getTopLevelOutlines());
  }
};

// A report of text pages, read from bytes that live as long as it does.
struct Report {
  std::string bytes;
  QPDF pdf;
  explicit Report(int pages) : bytes(testing::make_text_pdf(pages, "Report")) {
    pdf.processMemoryFile("report", bytes.data(), bytes.size());
  }
};

// Makes an entry for a document. start counts from 1 and includes the index pages but not the
// analysis pages, so the zero-based place in the file is start + analysis pages - 1.
IndexPageEntry doc(const std::string& title, int start, const std::string& section = "") {
  return {false, title, section, "", start};
}

TEST(Bookmarks, SectionsGroupTheirDocuments) {
  Report report(7);  // 2 analysis pages, 1 index page, 4 one-page documents
  QPDF* pdf = &report.pdf;
  _add_pdf_bookmarks(*pdf,
                     {doc("Minutes", 2, "Governance"),
                      doc("Balance Sheet", 3, "Financial Reports"),
                      {true, "Call to order", "", "", 1},
                      doc("Income Statement", 4, "Financial Reports"),
                      doc("Investment Summary", 5)},
                     1, 2);
  Reopened back(*pdf);
  EXPECT_TRUE(back.pdf.getRoot().getKey("/PageMode").isNameAndEquals("/UseOutlines"));
  // Minutes starts at 2, and 2 + 2 analysis pages - 1 gives index 3. A section takes the page of
  // its first document. Investment Summary names no section and stays under the one still open,
  // and the entry flagged true gets no bookmark.
  const std::vector<ReadItem> expected = {
      {"Executive Summary", 0, {}},
      {"Contents", 2, {}},
      {"Governance", 3, {{"Minutes", 3, {}}}},
      {"Financial Reports",
       4,
       {{"Balance Sheet", 4, {}}, {"Income Statement", 5, {}}, {"Investment Summary", 6, {}}}},
  };
  EXPECT_EQ(back.outline(), expected);
}

TEST(Bookmarks, CasesOfTheTopLevel) {
  struct Case {
    std::string name;
    std::vector<IndexPageEntry> entries;
    int analysis_pages;
    std::vector<ReadItem> expected;
  };
  // With no analysis pages there is no Executive Summary item and Contents moves to 0. The report
  // has five pages, so start 40 falls outside it and that entry is dropped. A title of blanks
  // becomes Untitled, and blanks around a section name are trimmed.
  const std::vector<Case> cases = {
      {"flat list",
       {doc("Minutes", 2), doc("Budget", 3)},
       0,
       {{"Contents", 0, {}}, {"Minutes", 1, {}}, {"Budget", 2, {}}}},
      {"untitled", {doc("   ", 2)}, 0, {{"Contents", 0, {}}, {"Untitled", 1, {}}}},
      {"beyond the document",
       {doc("Minutes", 2), doc("Lost", 40)},
       0,
       {{"Contents", 0, {}}, {"Minutes", 1, {}}}},
      {"documents before the first heading stay on top",
       {doc("Cover", 2), doc("Minutes", 3, " Governance ")},
       0,
       {{"Contents", 0, {}}, {"Cover", 1, {}}, {"Governance", 2, {{"Minutes", 2, {}}}}}},
      {"a heading that comes back opens a new section",
       {doc("One", 2, "A"), doc("Two", 3, "B"), doc("Three", 4, "A")},
       0,
       {{"Contents", 0, {}},
        {"A", 1, {{"One", 1, {}}}},
        {"B", 2, {{"Two", 2, {}}}},
        {"A", 3, {{"Three", 3, {}}}}}},
  };
  for (const Case& c : cases) {
    Report report(5);
    QPDF* pdf = &report.pdf;
    _add_pdf_bookmarks(*pdf, c.entries, 1, c.analysis_pages);
    Reopened back(*pdf);
    EXPECT_EQ(back.outline(), c.expected) << c.name;
  }
}

// The one entry is flagged true, so there is no document to list: no outline is written, not even
// an Executive Summary item for the two analysis pages, while /PageMode is still set.
TEST(Bookmarks, AnalysisOnlyStillOpensThePanel) {
  Report report(2);
  QPDF* pdf = &report.pdf;
  _add_pdf_bookmarks(*pdf, {{true, "Welcome", "", "", 1}}, 0, 2);
  Reopened back(*pdf);
  EXPECT_TRUE(back.pdf.getRoot().getKey("/PageMode").isNameAndEquals("/UseOutlines"));
  EXPECT_FALSE(back.pdf.getRoot().hasKey("/Outlines"));
}

// A source document of eight pages with a three-level outline, a named destination and
// links from page 2 to pages 5 and 7.
struct Source {
  std::string input = testing::make_text_pdf(8, "Source");
  QPDF pdf;
  std::vector<QPDFObjectHandle> pages;

  Source() {
    pdf.processMemoryFile("source", input.data(), input.size());
    testing::add_outline_and_links(pdf);
    pages = pdf.getAllPages();
  }
};

TEST(SourceOutlines, SelectedPagesKeepTheirBookmarksAndLinks) {
  Source source;
  const std::vector<int> selected = {1, 2, 3, 6};  // pages 2-4, 7

  QPDF out;
  out.emptyPDF();
  // The cover's bytes and QPDF stay in scope until out is saved, because qpdf can leave a copied
  // page's streams in their source and read them at write time.
  const std::string cover = testing::make_text_pdf(1, "Index");
  QPDF cover_pdf;
  cover_pdf.processMemoryFile("cover", cover.data(), cover.size());
  out.addPage(cover_pdf.getAllPages().at(0), false);

  // Comes before the copying: the links still point at page objects of the source here, and a page
  // copied into another QPDF does not bring the pages it links to along.
  prepare_source_links(source.pdf, selected);
  SourcePageMap map;
  for (int index : selected) {
    out.addPage(source.pages[static_cast<size_t>(index)], false);
    // addPage copies a page of another QPDF but returns nothing, so the copy is fetched as the
    // last page. Source indexes 1, 2, 3 and 6 end up at output indexes 1, 2, 3 and 4.
    map[index] = out.getAllPages().back();
  }
  // Needs the full map: page 2 is copied first, yet it links to page 7, which is copied last.
  for (auto& [index, page] : map) finish_source_links(page, map);

  std::vector<std::vector<OutlineNode>> kept = {keep_source_outlines(source.pdf, map)};
  _add_pdf_bookmarks(out, {doc("Source", 2)}, 1, 0, &kept);
  Reopened back(out);

  // Items whose page is left out give way to their children. Part One (page 1) goes and Chapter 2
  // moves up; Section 5 goes and Deep 7 joins Section 3 under Chapter 2; Part Two goes and Chapter
  // 4 moves up. Named Seven is resolved through its name to page 7, output index 4.
  const std::vector<ReadItem> expected = {
      {"Contents", 0, {}},
      {"Source",
       1,
       {{"Chapter 2", 1, {{"Section 3", 2, {}}, {"Deep 7", 4, {}}}},
        {"Chapter 4", 3, {}},
        {"Named Seven", 4, {}}}},
  };
  EXPECT_EQ(back.outline(), expected);

  // Page 2 (output page 1): the links to 7 land on output page 4, the one to 5 is gone,
  // the web link stays.
  QPDFObjectHandle page_two = back.pdf.getAllPages().at(1);
  QPDFObjectHandle annots = page_two.getKey("/Annots");
  ASSERT_TRUE(annots.isArray());
  std::vector<int> targets;
  int web_links = 0;
  for (QPDFObjectHandle annot : annots.aitems()) {
    QPDFObjectHandle dest = annot.hasKey("/Dest") ? annot.getKey("/Dest") : annot.getKey("/A").getKey("/D");
    if (annot.hasKey("/A") && annot.getKey("/A").getKey("/S").isNameAndEquals("/URI")) {
      ++web_links;
      continue;
    }
    // Links by name must have become explicit arrays, since the output has no /Dests to look the
    // name up in.
    ASSERT_TRUE(dest.isArray());
    targets.push_back(back.index_of(dest.getArrayItem(0)));
  }
  EXPECT_EQ(targets, (std::vector<int>{4, 4, 4}));
  EXPECT_FALSE(back.pdf.getRoot().hasKey("/Dests")) << "the report keeps no names of its own";
  EXPECT_EQ(web_links, 1);

  // No page the report does not show was copied in.
  int page_objects = 0;
  // Counts page objects anywhere in the file, not just those in the page tree: 1 cover + 4
  // selected pages.
  for (QPDFObjectHandle object : back.pdf.getAllObjects()) {
    if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page")) ++page_objects;
  }
  EXPECT_EQ(page_objects, 5);
  EXPECT_EQ(testing::pdf_page_texts(back.bytes).at(4).find("Source page 7"), 0u);
}

// Named destinations held as << /D [...] >> dictionaries, in /Dests and in the /Names tree,
// reached by an item's /Dest and by a GoTo action: each item lands on its page's copy.
TEST(SourceOutlines, DictionaryDestinationsKeepTheirItems) {
  const std::string bytes = testing::make_text_pdf(4, "Named");
  QPDF source;
  source.processMemoryFile("named", bytes.data(), bytes.size());
  std::vector<QPDFObjectHandle> pages = source.getAllPages();
  QPDFObjectHandle root = source.getRoot();
  auto wrapped = [&](int page) {
    QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
    holder.replaceKey("/D", QPDFObjectHandle::newArray(
                                {pages[static_cast<size_t>(page)], QPDFObjectHandle::newName("/Fit")}));
    return source.makeIndirectObject(holder);
  };
  QPDFObjectHandle dests = QPDFObjectHandle::newDictionary();
  dests.replaceKey("/first", wrapped(0));
  dests.replaceKey("/second", wrapped(1));
  root.replaceKey("/Dests", dests);
  // A name tree's keys must be sorted, hence fourth before third, with each key followed by its
  // value.
  QPDFObjectHandle tree = QPDFObjectHandle::newArray(
      {QPDFObjectHandle::newString("fourth"), wrapped(3), QPDFObjectHandle::newString("third"), wrapped(2)});
  QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
  names.replaceKey("/Dests", QPDFObjectHandle::parse("<< >>"));
  names.getKey("/Dests").replaceKey("/Names", tree);
  root.replaceKey("/Names", names);

  struct Case {
    std::string title;
    QPDFObjectHandle dest;
    bool by_action;
  };
  // Page index 1, the target of second, is not copied below, so that item must vanish. The copies
  // of 0, 2 and 3 stand at output indexes 0, 1 and 2, so third gives 1 and fourth gives 2.
  const std::vector<Case> cases = {
      {"By name", QPDFObjectHandle::newName("/first"), false},
      {"Left out", QPDFObjectHandle::newName("/second"), false},
      {"By string", QPDFObjectHandle::newString("third"), false},
      {"By action", QPDFObjectHandle::newString("fourth"), true},
      {"Action by name", QPDFObjectHandle::newName("/first"), true},
  };
  QPDFObjectHandle outlines = source.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
  root.replaceKey("/Outlines", outlines);
  for (const Case& c : cases) {
    QPDFObjectHandle item = testing::append_outline_item(source, outlines, c.title);
    if (c.by_action) {
      QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /GoTo >>");
      action.replaceKey("/D", c.dest);
      item.replaceKey("/A", action);
    } else {
      item.replaceKey("/Dest", c.dest);
    }
  }

  QPDF out;
  out.emptyPDF();
  SourcePageMap map;
  for (int index : {0, 2, 3}) {
    out.addPage(pages[static_cast<size_t>(index)], false);
    map[index] = out.getAllPages().back();
  }
  std::vector<std::vector<OutlineNode>> kept = {keep_source_outlines(source, map)};
  _add_pdf_bookmarks(out, {doc("Named", 1)}, 0, 0, &kept);
  Reopened back(out);
  const std::vector<ReadItem> expected = {
      {"Contents", 0, {}},
      {"Named",
       0,
       {{"By name", 0, {}}, {"By string", 1, {}}, {"By action", 2, {}}, {"Action by name", 0, {}}}},
  };
  EXPECT_EQ(back.outline(), expected);
}

// Two ways to an empty result: an outline but no copied page to point at, and a mapped page in a
// document that was given no outline.
TEST(SourceOutlines, NothingSelectedKeepsNothing) {
  Source source;
  EXPECT_TRUE(keep_source_outlines(source.pdf, {}).empty());
  QPDF plain;
  const std::string bytes = testing::make_text_pdf(2);
  plain.processMemoryFile("plain", bytes.data(), bytes.size());
  EXPECT_TRUE(keep_source_outlines(plain, {{0, plain.getAllPages()[0]}}).empty());
}

TEST(SourceOutlines, LinksToPagesOfAnotherCopyAreRemoved) {
  Source source;
  prepare_source_links(source.pdf, {1});
  QPDF out;
  out.emptyPDF();
  out.addPage(source.pages[1], false);
  QPDFObjectHandle page = out.getAllPages().back();
  finish_source_links(page, {{1, page}});
  // Every link of page 2 went to pages left out; only the web link stays.
  ASSERT_EQ(page.getKey("/Annots").getArrayNItems(), 1);
  EXPECT_TRUE(page.getKey("/Annots").getArrayItem(0).getKey("/A").getKey("/S").isNameAndEquals("/URI"));
}

}  // namespace
}  // namespace quillmark::assembly
