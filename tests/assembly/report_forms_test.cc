// A document's fillable fields in the report: the fields of kept pages come with their
// widgets, names two documents share are made unique, fields and widgets of pages left out
// stay out, and without the option the report's form is empty as before.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "assembly/report.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

// Two pages: a text field "name" (field and widget in one) holding "Ada" and a check box
// "agree" with a widget on each page, and on page 2 alone a text field "remarks". The form's
// resources hold a font /Fx of its own, and its /DA the default appearance.
std::string form_pdf() {
  const std::string plain = testing::make_text_pdf(2, "Form");
  QPDF pdf;
  pdf.processMemoryFile("form", plain.data(), plain.size());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  auto widget = [&](const std::string& dict, int page) {
    QPDFObjectHandle w = pdf.makeIndirectObject(QPDFObjectHandle::parse(dict));
    w.replaceKey("/P", pages[static_cast<size_t>(page)]);
    QPDFObjectHandle annots = pages[static_cast<size_t>(page)].getKey("/Annots");
    if (!annots.isArray()) {
      annots = QPDFObjectHandle::newArray();
      pages[static_cast<size_t>(page)].replaceKey("/Annots", annots);
    }
    annots.appendItem(w);
    return w;
  };
  QPDFObjectHandle name =
      widget("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /Rect [ 72 600 272 620 ] >>", 0);
  QPDFObjectHandle agree =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Btn /T (agree) /V /Off /Kids [ ] >>"));
  for (int page : {0, 1}) {
    QPDFObjectHandle box =
        widget("<< /Type /Annot /Subtype /Widget /Rect [ 72 500 92 520 ] /AS /Off >>", page);
    box.replaceKey("/Parent", agree);
    agree.getKey("/Kids").appendItem(box);
  }
  QPDFObjectHandle remarks =
      widget("<< /Type /Annot /Subtype /Widget /FT /Tx /T (remarks) /Rect [ 72 400 272 420 ] >>", 1);
  QPDFObjectHandle form = QPDFObjectHandle::parse("<< /DA (/Fx 10 Tf 0 g) /DR << /Font << >> >> >>");
  form.getKey("/DR").getKey("/Font").replaceKey(
      "/Fx", pdf.makeIndirectObject(
                 QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique >>")));
  form.replaceKey("/Fields", QPDFObjectHandle::newArray({name, agree, remarks}));
  pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
  return testing::save_pdf(pdf);
}

// Each terminal field's full name with the report pages (0-based) of its widgets.
std::map<std::string, std::vector<int>> fields_of(const Opened& out) {
  QPDFAcroFormDocumentHelper forms(*out.pdf);
  std::map<std::string, std::vector<int>> fields;
  for (QPDFFormFieldObjectHelper field : forms.getFormFields()) {
    std::vector<int>& pages = fields[field.getFullyQualifiedName()];
    for (QPDFAnnotationObjectHelper widget : forms.getAnnotationsForField(field)) {
      auto found = out.index_of.find(widget.getObjectHandle().getKey("/P").getObjGen());
      pages.push_back(found == out.index_of.end() ? -1 : found->second);
    }
  }
  return fields;
}

TEST(ReportForms, FieldsOfKeptPagesStayFillableWithUniqueNames) {
  ReportRequest r;
  r.documents = {{bytes(form_pdf()), "Whole"}, {bytes(form_pdf()), "First page", "1"}};
  r.no_index = true;
  Opened out(build_board_report(r));
  ASSERT_EQ(out.pages.size(), 3u);
  const std::map<std::string, std::vector<int>> expected = {
      {"name", {0}}, {"agree", {0, 1}}, {"remarks", {1}}, {"name (2)", {2}}, {"agree (2)", {2}}};
  EXPECT_EQ(fields_of(out), expected);

  QPDFAcroFormDocumentHelper forms(*out.pdf);
  for (QPDFFormFieldObjectHelper field : forms.getFormFields()) {
    if (field.getFullyQualifiedName() == "name (2)") {
      EXPECT_EQ(field.getValueAsString(), "Ada");
      EXPECT_EQ(field.getDefaultAppearance(), "/Fx 10 Tf 0 g");
    }
  }
  // Every widget is on its page's /Annots, and no page left out came in with one.
  int page_objects = 0;
  for (QPDFObjectHandle object : out.pdf->getAllObjects()) {
    if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page")) ++page_objects;
  }
  EXPECT_EQ(page_objects, 3);
  EXPECT_EQ(forms.getWidgetAnnotationsForPage(QPDFPageObjectHelper(out.pages[2])).size(), 2u);
  // The form's own font joins the report's standard ones.
  QPDFObjectHandle fonts = out.pdf->getRoot().getKey("/AcroForm").getKey("/DR").getKey("/Font");
  EXPECT_EQ(fonts.getKey("/Fx").getKey("/BaseFont").getName(), "/Courier-Oblique");
  EXPECT_EQ(fonts.getKey("/Helv").getKey("/BaseFont").getName(), "/Helvetica");
}

TEST(ReportForms, WithoutTheOptionTheFormIsEmptyAsBefore) {
  ReportRequest r;
  r.documents = {{bytes(form_pdf()), "Whole"}};
  r.no_index = true;
  r.options.keep_form_fields = false;
  Opened out(build_board_report(r));
  EXPECT_EQ(out.pdf->getRoot().getKey("/AcroForm").getKey("/Fields").unparse(), "[ ]");
  EXPECT_FALSE(out.pdf->getRoot().getKey("/AcroForm").getKey("/DR").getKey("/Font").hasKey("/Fx"));
}

}  // namespace
}  // namespace quillmark::assembly
