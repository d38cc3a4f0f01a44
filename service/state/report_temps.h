// Per session: the temporary file of its last generated report, the reports it published,
// and whether a report is being generated for it right now.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmark::service {

class ReportTemps {
 public:
  // Forgets the session's temporary report and deletes its file when it exists; a file
  // that cannot be deleted is left (the temporary folder is the system's to clean).
  void _cleanup_report_temp(const std::string& token);

  // Records `path` as the session's temporary report (/view-generated opens it again).
  void record(const std::string& token, const std::filesystem::path& path);
  std::optional<std::filesystem::path> path(const std::string& token) const;

  // Notes that the session wrote the report at `path` (as it is on disk now). A file is the
  // session's own while it stays as written: one replaced or changed since by anyone else
  // is not.
  void record_published(const std::string& token, const std::filesystem::path& path);
  bool published_by(const std::string& token, const std::filesystem::path& path) const;
  // The report the session published last, or nothing.
  std::optional<std::filesystem::path> last_published(const std::string& token) const;

  // The copies /view-doc made for the viewer: removed when the host ends normally.
  void record_view_copy(const std::filesystem::path& path);
  void remove_view_copies();

  // One generation per session at a time: false when one is already under way.
  bool try_begin_generation(const std::string& token);
  void end_generation(const std::string& token);

  // Holds the session's generation for its lifetime; `held()` is false when another one
  // was already under way.
  class Generation {
   public:
    Generation(ReportTemps& temps, std::string token)
        : temps_(temps), token_(std::move(token)), held_(temps_.try_begin_generation(token_)) {}
    ~Generation() {
      if (held_) temps_.end_generation(token_);
    }
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;
    bool held() const { return held_; }

   private:
    ReportTemps& temps_;
    std::string token_;
    bool held_;
  };

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::filesystem::path> _report_temps;  // guarded by mutex_
  std::unordered_set<std::string> generating_;                           // guarded by mutex_
  std::vector<std::filesystem::path> view_copies_;                       // guarded by mutex_
  // What a published file looked like when the session wrote it.
  struct WrittenStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    bool operator==(const WrittenStamp&) const = default;
  };
  struct Published {
    std::unordered_map<std::string, WrittenStamp> files;  // by path
    std::filesystem::path last;
  };
  std::unordered_map<std::string, Published> published_;  // by token; guarded by mutex_
};

}  // namespace quillmark::service
