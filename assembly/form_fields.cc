/*
 * Carries fillable form fields from a source PDF into the merged one, in two steps around the page
 * copy. Before it, the source's field tree is cut in place down to the branches that reach a
 * widget on a selected page. After it, the surviving top fields are copied into the output's
 * /AcroForm, renamed where an earlier document holds the name, with their default resources and
 * redraw request. Top names are remembered from one document to the next, so one FormFieldMerge
 * has to serve the whole output.
 */
#include "assembly/form_fields.h"

#include <utility>

namespace quillmark::assembly {

namespace {

// Deeper field trees than any form has are left out rather than walked.
constexpr int MAX_FIELD_DEPTH = 32;

// Decides from the leaves up: a parent stays only if one of its kids does. One instance serves all
// top fields of a document, so an object reached by two paths is kept only on the first.
class FieldPruning {
 public:
  explicit FieldPruning(std::set<QPDFObjGen> widgets) : widgets_(std::move(widgets)) {}

  // Whether the field keeps a widget on a kept page; its /Kids become those that do.
  bool keep(QPDFObjectHandle field, int depth) {
    // A direct object has no object number to look up in the widget set, so it is dropped.
    if (!field.isDictionary() || !field.isIndirect() || depth > MAX_FIELD_DEPTH) return false;
    // A second visit answers false, which ends loops in /Kids and removes repeated entries.
    if (!seen_.insert(field.getObjGen()).second) return false;
    // Tested before /Kids, because a field with a single widget may share one dictionary with it
    // and have no kids at all.
    if (widgets_.count(field.getObjGen())) return true;
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (!kids.isArray()) return false;
    std::vector<QPDFObjectHandle> kept;
    for (const QPDFObjectHandle& kid : kids.aitems()) {
      if (keep(kid, depth + 1)) kept.push_back(kid);
    }
    if (kept.empty()) return false;
    // With kids A, B and C and only B on a kept page, /Kids becomes [B]. A field that keeps none
    // has returned above with its /Kids unchanged; its parent leaves it out instead.
    field.replaceKey("/Kids", QPDFObjectHandle::newArray(kept));
    return true;
  }

 private:
  std::set<QPDFObjGen> widgets_;
  std::set<QPDFObjGen> seen_;
};

// The widgets of the kept pages, each made to name its page.
std::set<QPDFObjGen> widgets_on(QPDF& source, const std::vector<int>& selected) {
  std::set<QPDFObjGen> widgets;
  const std::vector<QPDFObjectHandle>& pages = source.getAllPages();
  for (int index : selected) {
    // Page numbers outside the document are passed over; a repeated one does no harm, since the
    // result is a set.
    if (index < 0 || index >= static_cast<int>(pages.size())) continue;
    QPDFObjectHandle page = pages[static_cast<size_t>(index)];
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) continue;
    for (QPDFObjectHandle annot : annots.aitems()) {
      if (!annot.isIndirect() || !annot.isDictionary() ||
          !annot.getKey("/Subtype").isNameAndEquals("/Widget"))
        continue;
      widgets.insert(annot.getObjGen());
      // A missing /P reads as object 0 0, which differs from any page, so it is filled in too.
      if (annot.getKey("/P").getObjGen() != page.getObjGen()) annot.replaceKey("/P", page);
    }
  }
  return widgets;
}

// The field's partial name, or "" for a field without one.
std::string partial_name(QPDFObjectHandle field) {
  QPDFObjectHandle name = field.getKey("/T");
  return name.isString() ? name.getUTF8Value() : "";
}

}  // namespace

std::vector<QPDFObjectHandle> keep_fields_of_pages(QPDF& source, const std::vector<int>& selected) {
  QPDFObjectHandle form = source.getRoot().getKey("/AcroForm");
  if (!form.isDictionary() || !form.getKey("/Fields").isArray()) return {};
  // The widgets of all selected pages are gathered before any pruning, since one field may have
  // widgets on several pages.
  FieldPruning pruning(widgets_on(source, selected));
  std::vector<QPDFObjectHandle> kept;
  for (QPDFObjectHandle field : form.getKey("/Fields").aitems()) {
    if (!pruning.keep(field, 0)) continue;
    // What the form gives all its fields, each top field now holds itself.
    for (const char* inherited : {"/DA", "/Q"}) {
      if (!field.hasKey(inherited) && form.hasKey(inherited))
        field.replaceKey(inherited, form.getKey(inherited));
    }
    kept.push_back(field);
  }
  return kept;
}

// With "Name" taken the result is "Name (2)"; with that taken as well, "Name (3)". A free name
// comes back unchanged.
std::string FormFieldMerge::unique_name(const std::string& name, const std::set<std::string>& taken) {
  std::string unique = name;
  for (int n = 2; taken.count(unique); ++n) unique = name + " (" + std::to_string(n) + ")";
  return unique;
}

// The default resources (the fonts a field's appearance is made with): those the report
// lacks by name are added, so a report's own standard fonts keep their aliases.
void FormFieldMerge::merge_resources(QPDF& source, QPDFObjectHandle form) {
  QPDFObjectHandle source_form = source.getRoot().getKey("/AcroForm");
  QPDFObjectHandle given = source_form.getKey("/DR");
  if (!given.isDictionary()) return;
  // copyForeignObject accepts only indirect objects, so a shallow copy of /DR is made indirect
  // first; the source form keeps its own entry.
  QPDFObjectHandle copied = out_.copyForeignObject(source.makeIndirectObject(given.shallowCopy()));
  QPDFObjectHandle resources = form.getKey("/DR");
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    form.replaceKey("/DR", resources);
  }
  for (const std::string& kind : copied.getKeys()) {
    QPDFObjectHandle entries = copied.getKey(kind);
    if (!entries.isDictionary()) continue;
    QPDFObjectHandle ours = resources.getKey(kind);
    if (!ours.isDictionary()) {
      resources.replaceKey(kind, entries.shallowCopy());
      continue;
    }
    for (const std::string& key : entries.getKeys()) {
      // The first document to bring a name wins: if both sides have /Helv under /Font, the
      // report's entry stays.
      if (!ours.hasKey(key)) ours.replaceKey(key, entries.getKey(key));
    }
  }
}

void FormFieldMerge::add(QPDF& source, const std::vector<QPDFObjectHandle>& top_fields,
                         const SourcePageMap& pages) {
  // Returning here keeps a document without kept fields from creating an empty /AcroForm in the
  // output.
  if (top_fields.empty()) return;
  for (const auto& [index, page] : pages) {
    QPDFObjectHandle annots = QPDFObjectHandle(page).getKey("/Annots");
    if (!annots.isArray()) continue;
    for (QPDFObjectHandle annot : annots.aitems()) {
      if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget"))
        annot.replaceKey("/P", page);
    }
  }
  QPDFObjectHandle form = out_.getRoot().getKey("/AcroForm");
  if (!form.isDictionary()) {
    form = out_.makeIndirectObject(QPDFObjectHandle::newDictionary());
    out_.getRoot().replaceKey("/AcroForm", form);
  }
  QPDFObjectHandle fields = form.getKey("/Fields");
  if (!fields.isArray()) {
    fields = QPDFObjectHandle::newArray();
    form.replaceKey("/Fields", fields);
  }
  std::set<std::string> names;
  for (const QPDFObjectHandle& field : top_fields) {
    // qpdf remembers what it has copied from a source, so widgets that came over with their pages
    // are reused here, not duplicated.
    QPDFObjectHandle copy = out_.copyForeignObject(field);
    const std::string name = partial_name(copy);
    if (!name.empty()) {
      // Checked against earlier documents only: this document's names wait in a separate set until
      // the loop ends, so its own fields of equal name stay equal.
      const std::string unique = unique_name(name, names_);
      if (unique != name) copy.replaceKey("/T", QPDFObjectHandle::newUnicodeString(unique));
      names.insert(unique);
    }
    fields.appendItem(copy);
  }
  names_.insert(names.begin(), names.end());
  merge_resources(source, form);
  QPDFObjectHandle source_form = source.getRoot().getKey("/AcroForm");
  // Only ever switched on, so a later document without the flag does not cancel an earlier
  // request.
  if (source_form.getKey("/NeedAppearances").isBool() &&
      source_form.getKey("/NeedAppearances").getBoolValue())
    form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
}

}  // namespace quillmark::assembly
