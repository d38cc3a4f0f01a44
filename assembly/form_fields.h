// The fillable fields of the report's documents. A field lives in its document's
// /AcroForm and shows on pages through its widgets; a page copied alone keeps the widgets but
// not the field, and a viewer shows a picture of a form. So each document's fields that
// have a widget on a kept page are merged into the report's form, with only those widgets.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "assembly/outline.h"

namespace quillmark::assembly {

// Before the copy: cuts the document's field tree down to the widgets on the pages
// `selected` (0-based) and returns its top fields that keep one, so that copying a page
// never drags in a field's widget on a page left out (nor that page). A widget on a kept
// page is made to name that page as its own.
std::vector<QPDFObjectHandle> keep_fields_of_pages(QPDF& source, const std::vector<int>& selected);

class FormFieldMerge {
 public:
  explicit FormFieldMerge(QPDF& out) : out_(out) {}

  // After the document's pages are copied: its kept top fields join the report's /Fields
  // (a top field whose name an earlier document's field has is renamed "{name} (2)" and so
  // on), its default resources fill what the report's lack, and a form that asks viewers
  // to draw its fields anew still asks.
  // `pages` are the document's pages (0-based) and the report's copies of them: a widget's
  // /P on another page is copied before that page, so each copy is made to name its page here.
  void add(QPDF& source, const std::vector<QPDFObjectHandle>& top_fields, const SourcePageMap& pages);

 private:
  std::string unique_name(const std::string& name, const std::set<std::string>& taken);
  void merge_resources(QPDF& source, QPDFObjectHandle form);

  QPDF& out_;
  std::set<std::string> names_;  // top fields' names of the documents so far
};

}  // namespace quillmark::assembly
