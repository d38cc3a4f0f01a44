/*
 * Builds document records, turns them into JSON and keeps them in order per session token, in
 * memory. Lookups return copies made under the mutex, so editing a returned record does not change
 * the stored one; stored records change through append, reorder and clear. A token with an empty
 * list is still a session, and the methods keep that apart from an unknown token.
 */
#include "service/state/sessions.h"

#include <algorithm>
#include <unordered_map>

#include "platform/random.h"
#include "platform/text.h"

namespace quillmark::service {

std::string default_title(const std::string& filename) {
  std::string stem = filename;
  auto dot = stem.rfind('.');
  // Cuts at the last dot only: "annual_report-2.v1.pdf" becomes "annual report 2.v1". A name such
  // as ".pdf" leaves an empty title.
  if (dot != std::string::npos) stem.resize(dot);
  std::replace(stem.begin(), stem.end(), '_', ' ');
  std::replace(stem.begin(), stem.end(), '-', ' ');
  return platform::trim(stem);
}

DocumentRecord new_record(const std::string& name, const std::string& doc_type, Bytes bytes) {
  DocumentRecord record;
  record.id = platform::uuid4();
  record.name = name;
  record.original_name = name;
  record.doc_type = doc_type;
  record.title = default_title(name);
  record.bytes = std::move(bytes);
  return record;
}

json document_item(const DocumentRecord& r) {
  return {{"id", r.id},       {"name", r.name}, {"doc_type", r.doc_type}, {"original_name", r.original_name},
          {"title", r.title}, {"path", r.path}};
}

json uploaded_item(const DocumentRecord& r) {
  json item = document_item(r);
  item["mtime_orig"] = r.original_mtime;
  item["sheets"] = r.sheets;
  return item;
}

void SessionStore::ensure(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  // try_emplace leaves an existing session and its documents as they are, so repeated calls are
  // harmless.
  sessions_.try_emplace(token);
}

bool SessionStore::exists(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.count(token) > 0;
}

std::optional<std::vector<DocumentRecord>> SessionStore::snapshot(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(token);
  // Nothing means an unknown token; a session without documents gives an empty vector.
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::optional<DocumentRecord> SessionStore::find(const std::string& token, const std::string& id,
                                                 bool* session_found) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(token);
  // Set before either return, so a caller can tell a missing session from a missing id. The
  // pointer may be null when that does not matter.
  if (session_found) *session_found = it != sessions_.end();
  if (it == sessions_.end()) return std::nullopt;
  for (const auto& record : it->second) {
    if (record.id == id) return record;
  }
  return std::nullopt;
}

void SessionStore::append(const std::string& token, DocumentRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates the session when the token is new, so ensure need not have run.
  sessions_[token].push_back(std::move(record));
}

bool SessionStore::reorder(const std::string& token, const std::vector<OrderEntry>& order) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  std::unordered_map<std::string, DocumentRecord*> by_id;
  // The pointers go into the session's own vector. They hold because the lock is kept and that
  // vector is not resized until it is replaced at the end.
  for (auto& record : it->second) by_id.emplace(record.id, &record);
  std::vector<DocumentRecord> rebuilt;
  for (const auto& entry : order) {
    auto found = by_id.find(entry.id);
    if (found == by_id.end() || found->second == nullptr) continue;
    DocumentRecord record = std::move(*found->second);
    found->second = nullptr;  // an id named twice is taken once
    if (entry.title) record.title = *entry.title;
    rebuilt.push_back(std::move(record));
  }
  // The order decides what remains, not just the sequence: with A, B, C stored, the order C, A, C,
  // X leaves C, A. B is dropped because it was not named, X is skipped as unknown, and an empty
  // order empties the session.
  it->second = std::move(rebuilt);
  return true;
}

bool SessionStore::clear(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  // Empties the list but keeps the token, so exists() still returns true afterwards.
  it->second.clear();
  return true;
}

}  // namespace quillmark::service
