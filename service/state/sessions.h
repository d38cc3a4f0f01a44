// Document sessions: the in-memory, ordered list of documents a user is assembling,
// keyed by session token. Nothing here is written to disk.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis_defaults.h"
#include "conversion/workbooks.h"
#include "service/http/json_text.h"

namespace quillmark::service {

// The largest single document the service takes in. Documents live in memory for the life
// of the process, and no board paper comes near this.
inline constexpr size_t MAX_DOCUMENT_BYTES = size_t{512} << 20;

// A document's PDF (or source) bytes. Shared and never changed once made, so snapshots
// and background builds can hold them without copying or locking.
using Bytes = std::shared_ptr<const std::string>;

inline Bytes make_bytes(std::string data) { return std::make_shared<const std::string>(std::move(data)); }

struct DocumentRecord {
  std::string id;
  std::string name;
  std::string original_name;
  std::string doc_type;  // "PDF", "Word" or "Excel"
  std::string title;
  Bytes bytes;                        // the PDF used for the report
  std::optional<Bytes> source_bytes;  // uploaded workbooks only
  std::vector<std::string> sheets;
  conversion::FitWidth fit_width = conversion::DEFAULT_FIT_WIDTH;  // how a workbook's sheets fit the page
  std::string path;                                                // "" for uploaded files
  json original_mtime = nullptr;                                   // number or null, as the creator gave it

  // Analysis fields; absent (nullopt) reads as the default.
  std::optional<std::string> summary_definition;
  std::optional<std::string> summary_heading;
  std::string summary_length = analysis::DEFAULT_LENGTH;
  std::string summary_tone = analysis::DEFAULT_TONE;
  std::string summary_operation = analysis::DEFAULT_OPERATION;
  std::optional<long long> summary_max_tokens;
  std::optional<long long> summary_max_chars;
  std::optional<std::string> summary_cached;
  std::optional<std::string> summary_cached_at;
};

// A new record with a fresh random id, `name` and `original_name` both `name`, the default
// title and no analysis fields.
DocumentRecord new_record(const std::string& name, const std::string& doc_type, Bytes bytes);

// The default title: the file name without its extension, "_" and "-" made blanks, trimmed.
std::string default_title(const std::string& filename);

// What the page's item for a document is made from, whichever way it came (added, or read
// from a saved set): its id, names, kind, title and path. The one maker of these members.
json document_item(const DocumentRecord& record);

// The "uploaded item" that /upload and /browse answer for a record: document_item with the
// file's time and sheets.
json uploaded_item(const DocumentRecord& record);

// All sessions, under one service-wide lock. Readers get copies (cheap: the bytes are
// shared), so no caller ever holds a reference into the map outside the lock.
class SessionStore {
 public:
  // Makes the session with an empty list when it does not exist yet.
  void ensure(const std::string& token);
  bool exists(const std::string& token) const;

  // A copy of the session's list, or nothing for an unknown token.
  std::optional<std::vector<DocumentRecord>> snapshot(const std::string& token) const;

  // One record of the session. `session_found` tells an unknown token from an unknown id.
  std::optional<DocumentRecord> find(const std::string& token, const std::string& id,
                                     bool* session_found = nullptr) const;

  // Appends to the session (made when missing).
  void append(const std::string& token, DocumentRecord record);

  // Rebuilds the list from ids in the given order, retitling where a title is given.
  // Returns false for an unknown token.
  struct OrderEntry {
    std::string id;
    std::optional<std::string> title;
  };
  bool reorder(const std::string& token, const std::vector<OrderEntry>& order);

  // Empties the list of an existing session; returns false for an unknown token.
  bool clear(const std::string& token);

  // The size limit of one document (MAX_DOCUMENT_BYTES; tests lower it).
  size_t max_document_bytes() const { return max_document_bytes_; }
  void set_max_document_bytes(size_t limit) { max_document_bytes_ = limit; }

  // Runs `change` on the record under the lock. Returns false when there is no such record.
  template <typename F>
  bool update(const std::string& token, const std::string& id, F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return false;
    for (auto& record : it->second) {
      if (record.id == id) {
        change(record);
        return true;
      }
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<DocumentRecord>> sessions_;  // guarded by mutex_
  std::atomic<size_t> max_document_bytes_{MAX_DOCUMENT_BYTES};
};

}  // namespace quillmark::service
