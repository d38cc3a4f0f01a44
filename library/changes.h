// What changed since a set's last pack: each document's fingerprint is kept with the set's
// archived report, and the next generation of the set is compared with the latest one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/archive.h"

namespace quillmark::library {

// A document as a report took it: where it came from, that file's time, and the PDF used.
struct DocumentFingerprint {
  std::string identity;                // the source's folded path; "upload:{name}" for an upload
  std::optional<double> source_mtime;  // seconds since the epoch; none for an upload
  std::string pdf_sha256;              // lower-case hexadecimal
  std::string name;                    // the file's name, for a document that moved
};

// The fingerprint of a document whose source is `source_path` ("" for an upload named
// `name`) and whose PDF is `pdf`.
DocumentFingerprint document_fingerprint(const std::string& source_path, const std::string& name,
                                         const std::string& pdf);

// The same for every document of a report, several at a time: a pack's PDFs are hundreds of
// megabytes to digest.
struct FingerprintSource {
  std::string source_path;  // "" for an upload
  std::string name;
  const std::string* pdf = nullptr;  // null reads as no bytes
};
std::vector<DocumentFingerprint> document_fingerprints(const std::vector<FingerprintSource>& documents);

// The fingerprints as the archive index keeps them, and back (entries that are not
// fingerprints are left out).
json fingerprints_json(const std::vector<DocumentFingerprint>& fingerprints);
std::vector<DocumentFingerprint> fingerprints_from_json(const json& stored);

enum class DocumentChange { unchanged, updated, added };

// The marks "updated" and "new"; "" for an unchanged document.
std::string change_mark(DocumentChange change);

// Against the set's latest archived report that kept fingerprints: its date (YYYY-MM-DD)
// and, for each of `now` in order, whether it is new there, updated (another source time
// beyond 2.0 s, or another PDF) or unchanged. A document is the one of the same identity,
// else the one of the same file name (letter case aside): an upload that a saved set keeps
// in its folder is the same document, and only its PDF tells whether it changed. Nothing
// when the set has no such report. Set names compare without regard to letter case.
struct ChangesSinceLast {
  std::string since;
  std::vector<DocumentChange> changes;
};
std::optional<ChangesSinceLast> changes_since_last_report(const ArchiveFolder& archive,
                                                          const std::string& set_name,
                                                          const std::vector<DocumentFingerprint>& now);

}  // namespace quillmark::library
