// The documents of a saved set's generation that changed since its last pack: compared with
// the fingerprints kept with the set's latest archived report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/changes.h"
#include "service/state/sessions.h"

namespace quillmark::service {

class Service;

struct ChangesSinceLastPack {
  std::vector<library::DocumentFingerprint> fingerprints;  // of `documents`, for the archive index
  // Against the set's last pack, one change per document; none without a set name, a data
  // folder or an earlier pack of the set.
  std::optional<library::ChangesSinceLast> changes;
};

ChangesSinceLastPack changes_since_last_pack(const Service& service, const std::string& set_name,
                                             const std::vector<const DocumentRecord*>& documents);

}  // namespace quillmark::service
