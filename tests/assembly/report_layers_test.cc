// A document's layers in the report: hidden ones stay hidden (read back with QPDF and drawn
// by MuPDF), their order, radio-button groups and usage come along, and names two
// documents share are made unique.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "assembly/report.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

// A Letter page with two black squares, each in a layer of its own: "Banner" (on the left,
// hidden) and "Notes" (on the right, shown). The two are radio buttons of one group, and
// "Banner" says it is for printing only.
std::string layered_pdf(bool off_by_base_state) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle banner =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Banner) /Usage << /Print << "
                                                     "/PrintState /ON >> /View << /ViewState /OFF >> >> >>"));
  QPDFObjectHandle notes = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Notes) >>"));
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [ 0 0 612 792 ] /Resources << /Properties << >> >> >>"));
  page.getKey("/Resources").getKey("/Properties").replaceKey("/B", banner);
  page.getKey("/Resources").getKey("/Properties").replaceKey("/N", notes);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf,
                                                           "/OC /B BDC 0 g 100 300 150 150 re f EMC\n"
                                                           "/OC /N BDC 0 g 362 300 150 150 re f EMC\n"));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
  if (off_by_base_state) {
    config.replaceKey("/BaseState", QPDFObjectHandle::newName("/OFF"));
    config.replaceKey("/ON", QPDFObjectHandle::newArray({notes}));
  } else {
    config.replaceKey("/OFF", QPDFObjectHandle::newArray({banner}));
  }
  config.replaceKey("/Order", QPDFObjectHandle::newArray({notes, banner}));
  config.replaceKey("/RBGroups", QPDFObjectHandle::newArray({QPDFObjectHandle::newArray({banner, notes})}));
  config.replaceKey("/AS", QPDFObjectHandle::newArray(
                               {QPDFObjectHandle::parse("<< /Event /Print /Category [ /Print ] >>")}));
  config.getKey("/AS").getArrayItem(0).replaceKey("/OCGs", QPDFObjectHandle::newArray({banner}));
  QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
  properties.replaceKey("/OCGs", QPDFObjectHandle::newArray({banner, notes}));
  properties.replaceKey("/D", config);
  pdf.getRoot().replaceKey("/OCProperties", properties);
  return testing::save_pdf(pdf);
}

// How much of the square around (x, y) in points on page `index` is inked, 0 to 1, at 18 dpi.
double ink_near(const std::string& pdf, int index, double x, double y) {
  constexpr int DPI = 18;
  int width = 0, height = 0;
  const std::vector<unsigned char> grey = testing::render_page_grey(pdf, index, DPI, &width, &height);
  const int cx = static_cast<int>(x * DPI / 72), cy = height - static_cast<int>(y * DPI / 72);
  int dark = 0, all = 0;
  for (int py = cy - 5; py <= cy + 5; ++py) {
    for (int px = cx - 5; px <= cx + 5; ++px) {
      ++all;
      if (grey.at(static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) < 128)
        ++dark;
    }
  }
  return static_cast<double>(dark) / all;
}

std::string name_of(QPDFObjectHandle group) { return group.getKey("/Name").getUTF8Value(); }

TEST(ReportLayers, HiddenLayersStayHiddenAndEachDocumentKeepsItsOwn) {
  // The same layers in two documents, hidden by an /OFF list in one and by /BaseState in
  // the other.
  ReportRequest r;
  r.documents = {{bytes(layered_pdf(false)), "First"}, {bytes(layered_pdf(true)), "Second"}};
  r.no_index = true;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    if (encrypted) {
      r.options.security.encrypt = true;
      r.options.security.owner_password = "o";
    }
    const std::string report = build_board_report(r);
    for (int page = 0; page < 2; ++page) {
      SCOPED_TRACE(page);
      EXPECT_EQ(ink_near(report, page, 175, 375), 0.0) << "the hidden banner is drawn";
      EXPECT_EQ(ink_near(report, page, 437, 375), 1.0) << "the shown notes are not drawn";
    }

    Opened out(report);
    QPDFObjectHandle properties = out.pdf->getRoot().getKey("/OCProperties");
    ASSERT_TRUE(properties.isDictionary());
    std::vector<std::string> names, hidden, order;
    for (const QPDFObjectHandle& group : properties.getKey("/OCGs").aitems()) names.push_back(name_of(group));
    EXPECT_EQ(names, (std::vector<std::string>{"Banner", "Notes", "Banner (2)", "Notes (2)"}));
    QPDFObjectHandle config = properties.getKey("/D");
    for (const QPDFObjectHandle& group : config.getKey("/OFF").aitems()) hidden.push_back(name_of(group));
    EXPECT_EQ(hidden, (std::vector<std::string>{"Banner", "Banner (2)"}));
    for (const QPDFObjectHandle& group : config.getKey("/Order").aitems()) order.push_back(name_of(group));
    EXPECT_EQ(order, (std::vector<std::string>{"Notes", "Banner", "Notes (2)", "Banner (2)"}));
    ASSERT_EQ(config.getKey("/RBGroups").getArrayNItems(), 2);
    ASSERT_EQ(config.getKey("/AS").getArrayNItems(), 2);
    // Each page's groups are the ones the catalog lists.
    std::set<QPDFObjGen> listed;
    for (const QPDFObjectHandle& group : properties.getKey("/OCGs").aitems())
      listed.insert(group.getObjGen());
    for (QPDFObjectHandle page : out.pages) {
      QPDFObjectHandle used = page.getKey("/Resources").getKey("/Properties");
      EXPECT_TRUE(listed.count(used.getKey("/B").getObjGen()));
      EXPECT_TRUE(listed.count(used.getKey("/N").getObjGen()));
      EXPECT_EQ(used.getKey("/B").getKey("/Usage").getKey("/Print").getKey("/PrintState").getName(), "/ON");
    }
  }
}

TEST(ReportLayers, AReportOfDocumentsWithoutLayersHasNone) {
  ReportRequest r;
  r.documents = {{bytes(testing::make_text_pdf(2, "Plain")), "Plain"}};
  Opened out(build_board_report(r));
  EXPECT_FALSE(out.pdf->getRoot().hasKey("/OCProperties"));
}

}  // namespace
}  // namespace quillmark::assembly
