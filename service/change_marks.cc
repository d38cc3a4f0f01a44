/*
 * Fingerprints the given documents and, for a named set with a data folder, compares them with the
 * archive's record of the set's last report. Without either, the fingerprints still come back and
 * the changes stay unset.
 */
#include "service/change_marks.h"

#include "platform/text.h"
#include "service/service.h"

namespace quillmark::service {

ChangesSinceLastPack changes_since_last_pack(const Service& service, const std::string& set_name,
                                             const std::vector<const DocumentRecord*>& documents) {
  static const std::string no_pdf;
  std::vector<library::DocumentFingerprint> now;
  for (const DocumentRecord* record : documents) {
    const std::string name = record->original_name.empty() ? record->name : record->original_name;
    // A record without bytes still gets an entry, since callers match fingerprints and changes to
    // documents by index.
    now.push_back(library::document_fingerprint(record->path, name, record->bytes ? *record->bytes : no_pdf));
  }
  ChangesSinceLastPack result{library::fingerprints_json(now), std::nullopt};
  const std::string name = platform::trim(set_name);
  const std::optional<DataPaths> paths = service.data_paths();
  if (name.empty() || !paths) return result;
  result.changes = library::changes_since_last_report({paths->ARCHIVE_DIR, paths->ARCHIVE_INDEX}, name, now);
  return result;
}

}  // namespace quillmark::service
