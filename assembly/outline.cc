/*
 * Builds the report's bookmark tree and carries the bookmarks and internal links of source
 * documents into it. Source bookmarks are read into OutlineNode trees whose pages are already
 * output pages, and these become children of the document items that _add_pdf_bookmarks writes.
 * Links take two steps around the copying of pages: prepare_source_links turns targets into source
 * page numbers, and finish_source_links turns those numbers into output pages. Both steps, and the
 * bookmark reading, share the same helpers for resolving destinations, and targets outside the
 * copied pages are dropped.
 */
#include "assembly/outline.h"

#include <cstdio>
#include <set>

#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>

#include "assembly/report_options.h"
#include "platform/text.h"

namespace quillmark::assembly {

namespace {

// Number of items a viewer shows below `nodes` when they are open.
int visible_count(const std::vector<OutlineNode>& nodes) {
  // A closed node counts as one line whatever lies below it. An open node with three closed
  // children beside a closed node gives 1 + 3 + 1 = 5.
  int count = 0;
  for (const OutlineNode& node : nodes) count += 1 + (node.open ? visible_count(node.children) : 0);
  return count;
}

// Writes `nodes` as the children of `parent` and links them to it and to each other.
void write_children(QPDF& pdf, QPDFObjectHandle parent, const std::vector<OutlineNode>& nodes) {
  // Handles refer to shared objects, so keys added to an item after it has been stored here still
  // reach the PDF.
  std::vector<QPDFObjectHandle> items;
  for (const OutlineNode& node : nodes) {
    QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(node.title));
    item.replaceKey("/Parent", parent);
    QPDFObjectHandle page = node.page;
    // A node without a page is still written, as a title that leads nowhere.
    if (page.isInitialized() && !page.isNull()) {
      item.replaceKey("/Dest", QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")}));
    }
    if (!node.children.empty()) {
      write_children(pdf, item, node.children);
      const int below = visible_count(node.children);
      // The sign tells the viewer how to start: an open node with two closed children gets 2, a
      // closed node with three children gets -3 and starts folded.
      item.replaceKey("/Count", QPDFObjectHandle::newInteger(
                                    node.open ? below : -static_cast<int>(node.children.size())));
    }
    // Both directions are set as soon as the later sibling exists. The first item keeps no /Prev
    // and the last no /Next, which is how a walk along the list ends.
    if (!items.empty()) {
      items.back().replaceKey("/Next", item);
      item.replaceKey("/Prev", items.back());
    }
    items.push_back(item);
  }
  // An empty list leaves the parent without /First and /Last.
  if (items.empty()) return;
  parent.replaceKey("/First", items.front());
  parent.replaceKey("/Last", items.back());
}

// Makes the top level in report order: the summary if there are analysis pages, "Contents", then
// sections with their documents, or the documents themselves when no entry has a heading. Entries
// in `documents` must be non-null, and `sources`, if given, runs parallel to that list.
std::vector<OutlineNode> report_outline(const std::vector<QPDFObjectHandle>& pages,
                                        const std::vector<const IndexPageEntry*>& documents,
                                        int analysis_pages,
                                        const std::vector<std::vector<OutlineNode>>* sources) {
  // An index outside the report gives an uninitialized handle, which callers can test, instead of
  // an out-of-range read.
  auto page_at = [&](long long index) -> QPDFObjectHandle {
    if (index < 0 || index >= static_cast<long long>(pages.size())) return QPDFObjectHandle();
    return pages[static_cast<size_t>(index)];
  };
  std::vector<OutlineNode> top;
  if (analysis_pages > 0) top.push_back({"Executive Summary", page_at(0), {}});
  top.push_back({"Contents", page_at(analysis_pages), {}});
  const bool sections = std::any_of(documents.begin(), documents.end(), [](const IndexPageEntry* e) {
    return !platform::trim(e->section).empty();
  });
  // An index is kept and not a pointer, because push_back may move the elements of `top`.
  std::optional<size_t> section;  // index in `top` of the current section
  for (size_t n = 0; n < documents.size(); ++n) {
    const IndexPageEntry& entry = *documents[n];
    // start_page counts from 1 and leaves out the analysis pages. With 2 analysis pages, a
    // document starting on page 4 is at index 2 + 4 - 1 = 5.
    QPDFObjectHandle page = page_at(static_cast<long long>(analysis_pages) + entry.start_page - 1);
    if (!page.isInitialized()) continue;
    std::string title = platform::trim(entry.title);
    OutlineNode item{title.empty() ? "Untitled" : title, page, {}, false};
    // n also advances past documents skipped above, which keeps the two lists aligned. A shorter
    // `sources` leaves the remaining documents without children.
    if (sources && n < sources->size()) item.children = (*sources)[n];
    const std::string heading = platform::trim(entry.section);
    // A heading equal to the current one does not open a second section. Headings A, blank, A, B,
    // A give the sections A with three documents, B with one, and a new A with one.
    if (sections && !heading.empty() && (!section || top[*section].title != heading)) {
      top.push_back({heading, page, {}});
      section = top.size() - 1;
    }
    // A blank heading stays in the section already open; documents before the first heading go to
    // the top level.
    if (sections && section)
      top[*section].children.push_back(std::move(item));
    else
      top.push_back(std::move(item));
  }
  return top;
}

}  // namespace

// Adds items after those the PDF's outline already has, creating the outline if there is none. A
// failure is reported as a warning and not passed on to the caller.
void append_outline_items(QPDF& pdf, const std::vector<OutlineNode>& items) {
  // Past this point the holder is sure to receive a /First and a /Last, which the linking below
  // relies on.
  if (items.empty()) return;
  try {
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    if (!outlines.isDictionary()) {
      outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
      outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
      outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(0));
    }
    // Written under a holder of their own, then moved under the outline after its last item.
    QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
    write_children(pdf, holder, items);
    // write_children pointed these items at the temporary holder. Only the top level needs a new
    // parent, since deeper items point at their own parent item.
    for (QPDFObjectHandle item = holder.getKey("/First"); item.isDictionary(); item = item.getKey("/Next")) {
      item.replaceKey("/Parent", outlines);
    }
    QPDFObjectHandle last = outlines.getKey("/Last");
    // Joins the two sibling chains in both directions. Without an earlier last item the new chain
    // becomes the whole list.
    if (last.isDictionary()) {
      last.replaceKey("/Next", holder.getKey("/First"));
      holder.getKey("/First").replaceKey("/Prev", last);
    } else {
      outlines.replaceKey("/First", holder.getKey("/First"));
    }
    outlines.replaceKey("/Last", holder.getKey("/Last"));
    QPDFObjectHandle count = outlines.getKey("/Count");
    // The lines the new items show are added to the old total: 5 before and 3 new give 8. A
    // missing count is taken as 0.
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger((count.isInteger() ? count.getIntValue() : 0) +
                                                               visible_count(items)));
    root.replaceKey("/Outlines", outlines);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("append_outline_items: ") + e.what());
  }
}

// Replaces the report's outline with one built from its document entries; agenda items get no
// bookmark. Bookmarks are not essential to the report, so errors end as a warning.
void _add_pdf_bookmarks(QPDF& owner_pdf, const std::vector<IndexPageEntry>& entries, int /*index_pages*/,
                        int analysis_pages, const std::vector<std::vector<OutlineNode>>* source_outlines) {
  // The documents' start pages already count the index pages; "Contents" follows the
  // analysis pages whether or not the report has an index.
  try {
    QPDFObjectHandle root = owner_pdf.getRoot();
    root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
    std::vector<const IndexPageEntry*> documents;
    for (const IndexPageEntry& entry : entries) {
      // Pointers into `entries` are stored, so that vector must stay unchanged until the outline
      // is built.
      if (!entry.agenda) documents.push_back(&entry);
    }
    if (documents.empty()) {
      platform::diagnostic("bookmarks", "No document entries \xE2\x80\x94 outline skipped.");
      return;
    }
    std::vector<OutlineNode> top =
        report_outline(owner_pdf.getAllPages(), documents, analysis_pages, source_outlines);
    QPDFObjectHandle outlines = owner_pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    write_children(owner_pdf, outlines, top);
    // The root's count covers what shows on opening, children of open sections included.
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(visible_count(top)));
    root.replaceKey("/Outlines", outlines);
    platform::diagnostic("bookmarks", "Written " + std::to_string(top.size()) + " top-level items.");
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("_add_pdf_bookmarks: ") + e.what());
    try {
      // The catalog may already refer to the new outline when the error comes, so the reference is
      // taken out rather than leaving a partial one.
      owner_pdf.getRoot().removeKey("/Outlines");
    } catch (const std::exception&) {
      // Nothing more can be undone; the build goes on.
    }
  }
}

namespace {

// Maps a page's object number to its position from 0, the same numbering that SourcePageMap keys
// and selected indices use.
std::map<QPDFObjGen, int> page_indices(QPDF& source) {
  std::map<QPDFObjGen, int> indices;
  const std::vector<QPDFObjectHandle>& pages = source.getAllPages();
  for (size_t i = 0; i < pages.size(); ++i) indices.emplace(pages[i].getObjGen(), static_cast<int>(i));
  return indices;
}

// The source page index an explicit destination's first element names, or none.
std::optional<int> target_index(QPDFObjectHandle first, const std::map<QPDFObjGen, int>& indices) {
  // A plain number is taken as a page index. That also lets a link already rewritten by
  // prepare_source_links be read again with the same result. The upper limit keeps the cast to int
  // exact; whether the page exists is left to the caller's lookup.
  if (first.isInteger()) {
    long long value = first.getIntValue();
    if (value < 0 || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
  }
  if (!first.isIndirect()) return std::nullopt;
  auto found = indices.find(first.getObjGen());
  if (found == indices.end()) return std::nullopt;
  return found->second;
}

// An explicit destination (an array whose first element names the page) from any of the
// forms a destination takes: the array itself, a name or string looked up in the document's
// /Dests or /Names tree, and a dictionary that holds the array as its /D.
QPDFObjectHandle explicit_destination(QPDFOutlineDocumentHelper& names, QPDFObjectHandle dest) {
  // The order matters: a looked-up name may yield a dictionary, which the next step then opens.
  // Whatever is still no array with a first element becomes null, so callers test isArray.
  if (dest.isName() || dest.isString()) dest = names.resolveNamedDest(dest);
  if (dest.isDictionary()) dest = dest.getKey("/D");
  if (!dest.isArray() || dest.getArrayNItems() < 1) return QPDFObjectHandle::newNull();
  return dest;
}

// An outline item's destination: its /Dest, or the /D of a GoTo action.
QPDFObjectHandle item_destination(QPDFOutlineObjectHelper& item) {
  QPDFObjectHandle object = item.getObjectHandle();
  // /Dest wins when an item has both. Actions other than GoTo, such as web addresses, count as no
  // destination.
  if (object.hasKey("/Dest")) return object.getKey("/Dest");
  QPDFObjectHandle action = object.getKey("/A");
  if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) return action.getKey("/D");
  return QPDFObjectHandle::newNull();
}

// Appends to `out` the items whose target page was copied, deepest levels first so that the
// children are ready when their parent is judged.
void keep_items(std::vector<QPDFOutlineObjectHelper> items, QPDFOutlineDocumentHelper& names,
                const std::map<QPDFObjGen, int>& indices, const SourcePageMap& pages,
                std::vector<OutlineNode>& out) {
  for (QPDFOutlineObjectHelper& item : items) {
    std::vector<OutlineNode> children;
    keep_items(item.getKids(), names, indices, pages, children);
    std::optional<int> index;
    // Caught per item, so one bad destination does not cost the rest of the tree.
    try {
      QPDFObjectHandle dest = explicit_destination(names, item_destination(item));
      if (dest.isArray()) index = target_index(dest.getArrayItem(0), indices);
    } catch (const std::exception&) {
      // An unreadable target counts as none.
    }
    auto page = index ? pages.find(*index) : pages.end();
    if (page == pages.end()) {
      // Children outlive a dropped parent by moving up into its place. If a chapter's page was
      // left out but two of its sections were copied, those two appear at the chapter's level, in
      // order.
      for (OutlineNode& child : children) out.push_back(std::move(child));
      continue;
    }
    // Kept items start closed, so a long source outline does not unfold in the report.
    out.push_back({item.getTitle(), page->second, std::move(children), false});
  }
}

// Where an annotation keeps its destination: its /Dest, or the /D of a GoTo action.
struct DestSlot {
  // The dictionary to write the changed destination back to, and the key it sits under: the
  // annotation itself or its action.
  QPDFObjectHandle holder;
  std::string key;
};
std::optional<DestSlot> dest_slot(QPDFObjectHandle annot) {
  if (!annot.isDictionary()) return std::nullopt;
  if (annot.hasKey("/Dest")) return DestSlot{annot, "/Dest"};
  QPDFObjectHandle action = annot.getKey("/A");
  if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo") && action.hasKey("/D")) {
    return DestSlot{action, "/D"};
  }
  return std::nullopt;
}

// Rewrites the page's /Annots as a new array of the annotations `keep` returns true for.
template <typename Keep>
void filter_annots(QPDFObjectHandle page, Keep keep) {
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return;
  std::vector<QPDFObjectHandle> kept;
  // The handle passed to `keep` refers to the same annotation that is stored, so changes made by
  // the callback last.
  for (const QPDFObjectHandle& annot : annots.aitems()) {
    if (keep(annot)) kept.push_back(annot);
  }
  page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
}

}  // namespace

std::vector<OutlineNode> keep_source_outlines(QPDF& source, const SourcePageMap& pages) {
  // Declared outside the try so that items gathered before an error are still returned.
  std::vector<OutlineNode> out;
  try {
    QPDFOutlineDocumentHelper outlines(source);
    keep_items(outlines.getTopLevelOutlines(), outlines, page_indices(source), pages, out);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("keep_source_outlines: ") + e.what());
  }
  return out;
}

// Run on the source before its pages are copied. Links between selected pages get a page number as
// target, which holds no reference to another page; links to unselected or unresolvable targets
// are removed, and annotations without an internal destination stay.
void prepare_source_links(QPDF& source, const std::vector<int>& selected_indices) {
  // The set removes repeats, so a page selected twice is treated once, and gives quick lookup of
  // targets.
  const std::set<int> selected(selected_indices.begin(), selected_indices.end());
  const std::map<QPDFObjGen, int> indices = page_indices(source);
  QPDFOutlineDocumentHelper names(source);
  const std::vector<QPDFObjectHandle>& pages = source.getAllPages();
  for (int index : selected) {
    if (index < 0 || index >= static_cast<int>(pages.size())) continue;
    QPDFObjectHandle page = pages[static_cast<size_t>(index)];
    filter_annots(page, [&](QPDFObjectHandle annot) {
      if (annot.isDictionary() && annot.hasKey("/P") && annot.getKey("/P").getObjGen() != page.getObjGen()) {
        annot.removeKey("/P");  // an owner other than this page would be copied in with it
      }
      std::optional<DestSlot> slot = dest_slot(annot);
      if (!slot) return true;
      QPDFObjectHandle dest = explicit_destination(names, slot->holder.getKey(slot->key));
      if (!dest.isArray()) return false;
      std::optional<int> target = target_index(dest.getArrayItem(0), indices);
      if (!target || !selected.count(*target)) return false;
      std::vector<QPDFObjectHandle> items = dest.getArrayAsVector();
      // Just the page element changes; the view that follows it, such as /Fit or a position, is
      // kept.
      items[0] = QPDFObjectHandle::newInteger(*target);
      slot->holder.replaceKey(slot->key, QPDFObjectHandle::newArray(items));
      slot->holder.removeKey("/Next");  // a chained action could name any page
      return true;
    });
  }
}

// Run on each output page once `pages` holds the copied pages, since a number without an entry
// there loses its annotation.
void finish_source_links(QPDFObjectHandle output_page, const SourcePageMap& pages) {
  filter_annots(output_page, [&](QPDFObjectHandle annot) {
    std::optional<DestSlot> slot = dest_slot(annot);
    if (!slot) return true;
    QPDFObjectHandle dest = slot->holder.getKey(slot->key);
    // An action shared by two annotations is met twice. The second time its target is already a
    // page and not a number, so it is kept as it is.
    if (!dest.isArray() || dest.getArrayNItems() < 1 || !dest.getArrayItem(0).isInteger()) return true;
    long long index = dest.getArrayItem(0).getIntValue();
    auto page = index >= 0 && index <= INT32_MAX ? pages.find(static_cast<int>(index)) : pages.end();
    if (page == pages.end()) return false;
    // Writes into the array the annotation or action holds, so nothing has to be put back.
    dest.setArrayItem(0, page->second);
    return true;
  });
}

}  // namespace quillmark::assembly
