// An eight-page source document with a three-level outline, named destinations and
// internal links (on page 2: to 7 by /Dest, to 5 by GoTo, to the name "seven" both ways, and
// a web link; on page 5: to 8), for the tests of what a document keeps of its own.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quillmark::testing {

// A new outline item titled `title`, the last child of `parent`.
inline QPDFObjectHandle append_outline_item(QPDF& pdf, QPDFObjectHandle parent, const std::string& title) {
  QPDFObjectHandle it = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  it.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
  it.replaceKey("/Parent", parent);
  QPDFObjectHandle last = parent.getKey("/Last");
  if (last.isDictionary()) {
    last.replaceKey("/Next", it);
    it.replaceKey("/Prev", last);
  } else {
    parent.replaceKey("/First", it);
  }
  parent.replaceKey("/Last", it);
  return it;
}

inline void add_outline_and_links(QPDF& pdf) {
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  QPDFObjectHandle root = pdf.getRoot();
  root.replaceKey("/Dests", pdf.makeIndirectObject(QPDFObjectHandle::newDictionary()));
  root.getKey("/Dests").replaceKey("/seven",
                                   QPDFObjectHandle::newArray({pages[6], QPDFObjectHandle::newName("/Fit")}));
  // The same destination in the name tree, where text names live.
  QPDFObjectHandle tree = QPDFObjectHandle::parse("<< /Names [(seven)] >>");
  tree.getKey("/Names").appendItem(QPDFObjectHandle::newArray({pages[6], QPDFObjectHandle::newName("/XYZ")}));
  root.replaceKey("/Names", QPDFObjectHandle::newDictionary());
  root.getKey("/Names").replaceKey("/Dests", tree);
  QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
  root.replaceKey("/Outlines", outlines);
  auto item = [&](QPDFObjectHandle parent, const std::string& title, QPDFObjectHandle dest) {
    QPDFObjectHandle it = append_outline_item(pdf, parent, title);
    it.replaceKey("/Dest", dest);
    return it;
  };
  auto to = [&](int page) {
    return QPDFObjectHandle::newArray(
        {pages[static_cast<size_t>(page - 1)], QPDFObjectHandle::newName("/Fit")});
  };
  QPDFObjectHandle part_one = item(outlines, "Part One", to(1));
  QPDFObjectHandle chapter_two = item(part_one, "Chapter 2", to(2));
  item(chapter_two, "Section 3", to(3));
  QPDFObjectHandle section_five = item(chapter_two, "Section 5", to(5));
  item(section_five, "Deep 7", to(7));
  QPDFObjectHandle part_two = item(outlines, "Part Two", to(6));
  item(part_two, "Chapter 4", to(4));
  item(outlines, "Named Seven", QPDFObjectHandle::newString("seven"));

  auto link = [&](QPDFObjectHandle target_spec, bool action) {
    QPDFObjectHandle annot = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0] >>"));
    if (action) {
      QPDFObjectHandle goto_action = QPDFObjectHandle::parse("<< /S /GoTo >>");
      goto_action.replaceKey("/D", target_spec);
      annot.replaceKey("/A", goto_action);
    } else {
      annot.replaceKey("/Dest", target_spec);
    }
    annot.replaceKey("/P", pages[1]);
    return annot;
  };
  QPDFObjectHandle uri = QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.org/) >> >>");
  pages[1].replaceKey("/Annots",
                      QPDFObjectHandle::newArray({link(to(7), false), link(to(5), true),
                                                  link(QPDFObjectHandle::newName("/seven"), false),
                                                  link(QPDFObjectHandle::newString("seven"), true), uri}));
  // A dangling named destination and a link to a page left out on a page left out.
  pages[4].replaceKey("/Annots", QPDFObjectHandle::newArray({link(to(8), false)}));
}

}  // namespace quillmark::testing
