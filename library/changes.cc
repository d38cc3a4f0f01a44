/*
 * Fingerprints a report's documents and compares them with those kept in the archive index. New
 * fingerprints are made in parallel and turned into JSON for the index entry; a later comparison
 * loads the index, picks the set's latest entry that has them, turns them back into structs and
 * matches each current document against them. The comparison uses whatever the index holds at that
 * moment, so it has to run before the new report is archived with its own fingerprints, or that
 * report becomes the one compared with.
 */
#include "library/changes.h"

#include <filesystem>

#include <openssl/sha.h>

#include "assembly/source_pool.h"
#include "conversion/caches.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::library {

namespace {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* HEX = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    // The high half of the byte comes first: 0xa7 gives "a" and then "7", so 32 bytes become 64
    // characters.
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 15]);
  }
  return out;
}

// The set's latest archived report that kept fingerprints.
const json* latest_fingerprinted_entry(const json& index, const std::string& set_name) {
  const std::string wanted = platform::lower_text(set_name);
  const json* latest = nullptr;
  for (const auto& item : index.items()) {
    const json& entry = item.value();
    if (!entry.is_object() || platform::lower_text(platform::text_member(entry, "set_name")) != wanted)
      continue;
    if (!entry.contains("fingerprints") || !entry["fingerprints"].is_array()) continue;
    // Times written as zero-padded "YYYY-MM-DD HH:MM" sort as text in time order: "2024-09-30
    // 18:00" comes before "2024-10-01 09:00". When two are equal, the entry earlier in the index
    // stays.
    if (!latest ||
        platform::text_member(entry, "generated_at") > platform::text_member(*latest, "generated_at")) {
      latest = &entry;
    }
  }
  return latest;
}

// Identity is tried over the whole list before names, so a document that merely shares the name
// cannot win over an exact match further down. The flag tells the caller which pass matched, and
// an empty name matches nothing.
const DocumentFingerprint* same_document(const DocumentFingerprint& now,
                                         const std::vector<DocumentFingerprint>& before, bool* by_identity) {
  *by_identity = true;
  for (const DocumentFingerprint& old : before) {
    if (old.identity == now.identity) return &old;
  }
  *by_identity = false;
  const std::string name = platform::lower_text(now.name);
  if (name.empty()) return nullptr;
  for (const DocumentFingerprint& old : before) {
    if (platform::lower_text(old.name) == name) return &old;
  }
  return nullptr;
}

DocumentChange compare(const DocumentFingerprint& now, const std::vector<DocumentFingerprint>& before) {
  bool by_identity = false;
  const DocumentFingerprint* old = same_document(now, before, &by_identity);
  if (!old) return DocumentChange::added;
  // Source times count only for the same identity, since a document matched by name may be a copy
  // elsewhere with a time of its own. When neither side has a time, the PDF digest alone decides.
  const bool times_differ = by_identity && (old->source_mtime || now.source_mtime) &&
                            !conversion::_mtime_matches(old->source_mtime, now.source_mtime);
  return times_differ || old->pdf_sha256 != now.pdf_sha256 ? DocumentChange::updated
                                                           : DocumentChange::unchanged;
}

}  // namespace

DocumentFingerprint document_fingerprint(const std::string& source_path, const std::string& name,
                                         const std::string& pdf) {
  DocumentFingerprint fingerprint;
  fingerprint.name = source_path.empty() ? name : std::filesystem::path(source_path).filename().string();
  if (source_path.empty()) {
    fingerprint.identity = "upload:" + name;
  } else {
    // Path and time both come from the conversion code, whose _mtime_matches later compares the
    // times. If it gives no numeric time, source_mtime stays empty and the fingerprint is still
    // made.
    const json source = conversion::_conversion_fingerprint(source_path, {});
    fingerprint.identity = source["source_path"].get<std::string>();
    if (source["source_mtime"].is_number()) fingerprint.source_mtime = source["source_mtime"].get<double>();
  }
  fingerprint.pdf_sha256 = sha256_hex(pdf);
  return fingerprint;
}

std::vector<DocumentFingerprint> document_fingerprints(const std::vector<FingerprintSource>& documents) {
  // A named const string lets the conditional below yield a reference; with a temporary in its
  // place, each PDF would be copied before it is digested.
  static const std::string no_pdf;
  // Sized before the tasks start: each one writes only its own slot, so no lock is needed and the
  // results keep the order of the documents.
  std::vector<DocumentFingerprint> out(documents.size());
  assembly::run_in_parallel(documents.size(), [&](size_t i) {
    const FingerprintSource& d = documents[i];
    out[i] = document_fingerprint(d.source_path, d.name, d.pdf ? *d.pdf : no_pdf);
  });
  return out;
}

json fingerprints_json(const std::vector<DocumentFingerprint>& fingerprints) {
  json out = json::array();
  for (const DocumentFingerprint& f : fingerprints) {
    // A missing time is stored as null, which is not a number and so reads back as no time.
    out.push_back({{"source", f.identity},
                   {"source_mtime", f.source_mtime ? json(*f.source_mtime) : json(nullptr)},
                   {"pdf_sha256", f.pdf_sha256},
                   {"name", f.name}});
  }
  return out;
}

std::vector<DocumentFingerprint> fingerprints_from_json(const json& stored) {
  std::vector<DocumentFingerprint> out;
  if (!stored.is_array()) return out;
  for (const json& item : stored) {
    // value() gives null for a missing member, so the type test fails instead of throwing. The
    // direct lookups below rely on this, because a const lookup needs the member to exist.
    if (!item.is_object() || !item.value("source", json()).is_string()) continue;
    DocumentFingerprint f;
    f.identity = item["source"].get<std::string>();
    if (item.value("source_mtime", json()).is_number()) f.source_mtime = item["source_mtime"].get<double>();
    f.pdf_sha256 = platform::text_member(item, "pdf_sha256");
    f.name = platform::text_member(item, "name");
    out.push_back(std::move(f));
  }
  return out;
}

std::string change_mark(DocumentChange change) {
  switch (change) {
    case DocumentChange::updated: return "updated";
    case DocumentChange::added: return "new";
    case DocumentChange::unchanged: break;
  }
  return "";
}

std::optional<ChangesSinceLast> changes_since_last_report(const ArchiveFolder& archive,
                                                          const std::string& set_name,
                                                          const std::vector<DocumentFingerprint>& now) {
  const json index = _archive_load_index(archive);
  // The entry points into the index above, which must stay alive and unchanged while the entry is
  // used.
  const json* entry = latest_fingerprinted_entry(index, set_name);
  if (!entry) return std::nullopt;
  const std::vector<DocumentFingerprint> before = fingerprints_from_json((*entry)["fingerprints"]);
  ChangesSinceLast changes;
  changes.since = platform::text_member(*entry, "date");
  // Only the current documents are walked, so one that was in the earlier report and has since
  // been dropped is not mentioned.
  for (const DocumentFingerprint& fingerprint : now) changes.changes.push_back(compare(fingerprint, before));
  return changes;
}

}  // namespace quillmark::library
