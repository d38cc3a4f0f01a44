/*
 * Fingerprints a generation's documents and, when there is a set name and a data folder, has them
 * compared with the set's last archived report. The fingerprints are returned either way; the
 * changes stay empty when no comparison is made.
 */
#include "service/jobs/change_marks.h"

#include "platform/text.h"
#include "service/service.h"

namespace quillmark::service {

ChangesSinceLastPack changes_since_last_pack(const Service& service, const std::string& set_name,
                                             const std::vector<const DocumentRecord*>& documents) {
  std::vector<library::FingerprintSource> sources;
  for (const DocumentRecord* record : documents) {
    const std::string& name = record->original_name.empty() ? record->name : record->original_name;
    // The source borrows a raw pointer, so the records must hold their bytes until the
    // fingerprints are made.
    sources.push_back({record->path, name, record->bytes.get()});
  }
  ChangesSinceLastPack result{library::document_fingerprints(sources), std::nullopt};
  const std::string name = platform::trim(set_name);
  const std::optional<DataPaths> paths = service.data_paths();
  if (name.empty() || !paths) return result;
  result.changes = library::changes_since_last_report({paths->ARCHIVE_DIR, paths->ARCHIVE_INDEX}, name,
                                                      result.fingerprints);
  return result;
}

}  // namespace quillmark::service
