// The layers (optional content groups) of the report's documents. A page's content names
// its groups, but whether each is shown is said once, in the document's catalog: without
// that a viewer draws every layer, hidden ones too. So the report's catalog gathers the
// groups of all its documents with their states.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

namespace quillmark::assembly {

class OptionalContentMerge {
 public:
  explicit OptionalContentMerge(QPDF& out) : out_(out) {}

  // Takes the groups of `source`, whose pages have been copied into the output (a group the
  // pages use is then the same object here). Its default configuration's off groups (its
  // /BaseState included), /Order, radio-button groups, /AS and /Locked are kept; a group
  // whose name an earlier document's group has is renamed "{name} (2)" and so on.
  void add(QPDF& source);

  // The output's /OCProperties, when any document had layers.
  void finish();

 private:
  QPDFObjectHandle copy_into_output(QPDF& source, QPDFObjectHandle properties);
  std::string unique_name(const std::string& name);

  QPDF& out_;
  std::vector<QPDFObjectHandle> groups_;
  std::set<QPDFObjGen> listed_;
  std::vector<QPDFObjectHandle> off_, order_, radio_groups_, usage_, locked_;
  std::set<std::string> names_;
};

}  // namespace quillmark::assembly
