// The report's outline (bookmarks), and what a document brings of its own: its bookmarks
// and its links between its own pages, moved to the pages the report shows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "assembly/index_page.h"

namespace quillmark::assembly {

// One outline item before it is written: its title, the output page it goes to (null for
// none) and its children.
struct OutlineNode {
  std::string title;
  QPDFObjectHandle page;
  std::vector<OutlineNode> children;
  bool open = true;  // children shown when the report opens
};

// Source page index (0-based, in the document's own page order) → its page in the report.
using SourcePageMap = std::map<int, QPDFObjectHandle>;

// Gives the report its outline: "Executive Summary" (with analysis pages), "Contents", then
// the documents, grouped under their section headings when any has one. The n-th document
// entry's item takes `source_outlines[n]` (when given) as its children, closed. Viewers are
// asked to open the outline panel even when no outline follows. Never throws: a failure is
// reported as "[warn] _add_pdf_bookmarks: …" and the report keeps no outline.
void _add_pdf_bookmarks(QPDF& owner_pdf, const std::vector<IndexPageEntry>& entries, int index_pages,
                        int analysis_pages = 0,
                        const std::vector<std::vector<OutlineNode>>* source_outlines = nullptr);

// Adds `items` after the outline's top-level items (making the outline when there is none).
// Never throws: a failure is a "[warn]" line and the outline stays as it was.
void append_outline_items(QPDF& pdf, const std::vector<OutlineNode>& items);

// The document's own bookmarks, their targets moved to the report's pages. An item whose
// page is not in the report is dropped and its children take its place. Items without a
// readable title or target are treated alike.
std::vector<OutlineNode> keep_source_outlines(QPDF& source, const SourcePageMap& pages);

// Before the selected pages of `source` are copied into a report: each link of those pages
// that goes to a page of the same document is written as going to that page's index (an
// integer in the destination's page place, a named destination made explicit), and a link
// to a page not selected is removed. So copying a page never drags in a page the report
// does not show. Changes `source` in memory only.
void prepare_source_links(QPDF& source, const std::vector<int>& selected_indices);

// After copying: the links that prepare_source_links left on a copied page are pointed at
// the report's pages. A link to an index the map lacks is removed.
void finish_source_links(QPDFObjectHandle output_page, const SourcePageMap& pages);

}  // namespace quillmark::assembly
