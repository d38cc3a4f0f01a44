// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmark::platform {

// The file's bytes, or nothing when it cannot be read or is no regular file (a FIFO, a
// device or a folder reads as nothing at once, never blocking).
std::optional<std::string> read_file(const std::filesystem::path& path);

// The same, but nothing when `path` itself is a symbolic link: a file that must be the one
// in its folder (an archived report), never what a link put there points at.
std::optional<std::string> read_file_not_linked(const std::filesystem::path& path);

// Whether `path` names a regular file (links followed); an empty or unreadable path is none.
bool is_file(const std::string& path);

// Which file a path names on disk (its device and inode), to tell it from another file put
// in its place under the same name; nothing when the path names nothing.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Who may read a written file. A file written for the user (a report, a copy, the sets
// file) gets the mode a new file of the user gets (0666 less the umask), or the mode of the
// file it replaces; a file that holds a secret stays the owner's alone (0600).
enum class FileAccess { for_user, owner_only };

// The mode of a new file of this user: 0666 less the process's umask.
unsigned normal_file_mode();

// Writes `data` to a temporary file in the target's folder, flushes it to disk and renames
// it over `path`, so that readers see either the old file or the new one, never a part.
// A replaced file keeps its mode unless that mode shuts its owner out (no owner read, as
// 0000), which becomes the normal mode. Throws std::system_error (its code the failing
// call's errno, its text naming the file) when any step fails; the old file is then
// untouched and no temporary file is left behind.
void write_file_atomic(const std::filesystem::path& path, const std::string& data,
                       FileAccess access = FileAccess::for_user);

// A file written under a temporary name in its target's folder and renamed over the target
// only when whole: the streaming form of write_file_atomic, for data too large to hold in
// memory, with the same file modes. Dropped before commit(), the temporary file is removed
// and the target is untouched. Every failing call throws std::system_error (its code the
// call's errno, its text naming the target).
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path target, FileAccess access = FileAccess::for_user);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  const std::filesystem::path& target() const { return target_; }
  // The file being written, until commit().
  const std::filesystem::path& temporary() const { return temporary_; }

  void write(const char* data, size_t size);
  // Appends the whole of the file at `source`: shared blocks (a reflink) where the file
  // system has them, else a copy inside the kernel, so the bytes never pass through memory
  // of ours.
  void copy_from(const std::filesystem::path& source);
  // Starts writing what was written so far to disk, without waiting: commit() then has
  // less to wait for.
  void start_flush() noexcept;
  // Sets the mode, flushes to disk and renames the file over the target.
  void commit();

 private:
  void discard() noexcept;
  [[noreturn]] void fail(const std::string& what);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  FileAccess access_ = FileAccess::for_user;
  int fd_ = -1;
  size_t written_ = 0;
  std::optional<size_t> fail_after_;  // a test's full disk
};

// The longest file name the writer's temporary name leaves room for beside it: a name of
// at most this many bytes and its temporary name both fit the 255 bytes of a file name.
inline constexpr size_t MAX_WRITTEN_NAME_BYTES = 255 - 12;

// Creates a new empty file in `dir` named prefix + random + suffix (like mkstemps) and
// returns its path. The file is the owner's alone (0600) until its mode is changed.
// Throws std::system_error on failure.
std::filesystem::path make_temp_file(const std::filesystem::path& dir, const std::string& prefix,
                                     const std::string& suffix);

// A new folder `prefix` + six random characters in `dir`, mode 0700: what is made in it is
// shut to other accounts whatever mode its maker gives it. Throws std::system_error.
std::filesystem::path make_private_folder(const std::filesystem::path& dir, const std::string& prefix);

// Whether `path` is, without following a link, a regular file this process's account owns,
// may run, and nobody else may change (no write for group or others): a program this host may
// start on the user's behalf.
bool is_own_unshared_program(const std::filesystem::path& path);

namespace testing {

// Makes the next write_file_atomic (or AtomicFile) of `path` stop after `after_bytes` bytes of its
// temporary file and fail as a full disk would (ENOSPC), so that tests can show what an
// interrupted write leaves behind. Applies once, from any thread.
void fail_next_write(const std::filesystem::path& path, size_t after_bytes);

}  // namespace testing

}  // namespace quillmark::platform
