/*
 * Gathers the layer groups of several source documents into one /OCProperties for the output. Run
 * add once a source's pages are in the output: it copies the group list and default configuration
 * across, then appends groups, hidden state, order and locks to member lists that grow from
 * document to document. Run finish after the last add, since it writes those lists to the catalog
 * as they stand at that moment.
 */
#include "assembly/optional_content.h"

namespace quillmark::assembly {

namespace {

std::vector<QPDFObjectHandle> items_of(QPDFObjectHandle dictionary, const char* key) {
  // A missing key, a value of another type or a config that is no dictionary all give an empty
  // list, so callers need no checks of their own.
  QPDFObjectHandle array = dictionary.isDictionary() ? dictionary.getKey(key) : QPDFObjectHandle();
  return array.isInitialized() && array.isArray() ? array.getArrayAsVector()
                                                  : std::vector<QPDFObjectHandle>{};
}

std::set<QPDFObjGen> objects_of(const std::vector<QPDFObjectHandle>& items) {
  std::set<QPDFObjGen> objects;
  for (const QPDFObjectHandle& item : items) {
    // Groups are compared by object number. Direct objects have none and would all look alike, so
    // they are left out.
    if (item.isIndirect()) objects.insert(item.getObjGen());
  }
  return objects;
}

void append(std::vector<QPDFObjectHandle>& to, const std::vector<QPDFObjectHandle>& items) {
  to.insert(to.end(), items.begin(), items.end());
}

}  // namespace

// The catalog's groups and default configuration, copied as one object, so that every group
// the pages brought in already maps to its copy and the rest are copied once.
QPDFObjectHandle OptionalContentMerge::copy_into_output(QPDF& source, QPDFObjectHandle properties) {
  // copyForeignObject accepts only indirect objects, hence the holder made indirect in the source.
  // Just /OCGs and /D travel; other entries of /OCProperties stay behind.
  QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
  holder.replaceKey("/OCGs", properties.getKey("/OCGs"));
  holder.replaceKey("/D", properties.getKey("/D"));
  return out_.copyForeignObject(source.makeIndirectObject(holder));
}

std::string OptionalContentMerge::unique_name(const std::string& name) {
  std::string unique = name;
  // The insert both tests and reserves the name. Three groups called "Layer" become "Layer",
  // "Layer (2)" and "Layer (3)".
  for (int n = 2; !names_.insert(unique).second; ++n) unique = name + " (" + std::to_string(n) + ")";
  return unique;
}

void OptionalContentMerge::add(QPDF& source) {
  QPDFObjectHandle properties = source.getRoot().getKey("/OCProperties");
  if (!properties.isDictionary() || !properties.getKey("/OCGs").isArray()) return;
  QPDFObjectHandle copied = copy_into_output(source, properties);
  QPDFObjectHandle config = copied.getKey("/D");
  const std::set<QPDFObjGen> on = objects_of(items_of(config, "/ON"));
  const std::set<QPDFObjGen> off = objects_of(items_of(config, "/OFF"));
  const bool off_by_default = config.isDictionary() && config.getKey("/BaseState").isNameAndEquals("/OFF");

  std::vector<QPDFObjectHandle> groups;
  for (QPDFObjectHandle group : items_of(copied, "/OCGs")) {
    // A group listed twice is taken once, so it is not renamed against itself.
    if (!group.isIndirect() || !group.isDictionary() || !listed_.insert(group.getObjGen()).second) continue;
    groups.push_back(group);
    QPDFObjectHandle name = group.getKey("/Name");
    const std::string text = name.isString() ? name.getUTF8Value() : "Layer";
    const std::string unique = unique_name(text);
    if (unique != text || !name.isString())
      group.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(unique));
    // The output's base state is ON, so a source whose base is OFF is turned round: with groups a,
    // b, c and /ON holding a, both b and c go to the off list.
    const bool hidden = off_by_default ? !on.count(group.getObjGen()) : off.count(group.getObjGen()) > 0;
    if (hidden) off_.push_back(group);
  }
  append(groups_, groups);
  // Without an order of its own a viewer lists a document's groups as they come.
  const std::vector<QPDFObjectHandle> order = items_of(config, "/Order");
  // The fallback lists just the groups newly taken from this source, in their /OCGs order.
  append(order_, order.empty() ? groups : order);
  append(radio_groups_, items_of(config, "/RBGroups"));
  append(usage_, items_of(config, "/AS"));
  append(locked_, items_of(config, "/Locked"));
}

void OptionalContentMerge::finish() {
  // Without groups the catalog gets no /OCProperties at all.
  if (groups_.empty()) return;
  QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
  // add has already turned each source's states into off entries that assume this base; another
  // value here would change what is shown.
  config.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
  config.replaceKey("/OFF", QPDFObjectHandle::newArray(off_));
  config.replaceKey("/Order", QPDFObjectHandle::newArray(order_));
  if (!radio_groups_.empty()) config.replaceKey("/RBGroups", QPDFObjectHandle::newArray(radio_groups_));
  if (!usage_.empty()) config.replaceKey("/AS", QPDFObjectHandle::newArray(usage_));
  if (!locked_.empty()) config.replaceKey("/Locked", QPDFObjectHandle::newArray(locked_));
  QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
  properties.replaceKey("/OCGs", QPDFObjectHandle::newArray(groups_));
  properties.replaceKey("/D", config);
  out_.getRoot().replaceKey("/OCProperties", out_.makeIndirectObject(properties));
}

}  // namespace quillmark::assembly
