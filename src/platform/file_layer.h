// The file layer of the profile engine: reading whole profile files, locking them against
// other reports, and replacing them safely. Each platform implements it through its table
// of system calls (posix/system_calls.h, win32/system_calls.h: KERNEL32 on Windows); the
// engine above it makes no system call of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_place_deletion.h"
#include "platform/large_buffer.h"
#include "platform/lock_outcome.h"

namespace psrl::profile {

// What identifies one version of a file: a parsed copy stays valid while these are equal.
struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

enum class FileState {
  kRead,        // a regular file, read whole
  kMissing,     // no such file (also a dangling link): reads as empty
  kUnreadable,  // a directory, a device, no permission, 4 GiB or more, a read error
};

struct FileContent {
  FileState state = FileState::kMissing;
  FileBytes bytes;            // empty when matchesKnown
  bool matchesKnown = false;  // the file holds exactly the caller's known bytes
  FileIdentity identity;      // of the file as it was opened
  uint32_t mode = 0;          // st_mode on Linux, the file attributes on Windows
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t links = 0;  // hard links to the file
};

// The identity of the file at `path` now, links followed; `exists` is false when it
// cannot be found.
FileIdentity ProfileFileIdentity(const std::string& path);

// Reads the whole file at `path`, links followed. Never blocks on a FIFO or device.
// With `known`, a file that holds exactly those bytes is only compared with them, not
// copied: the result is then kRead with matchesKnown set and no bytes.
FileContent ReadProfileFile(const std::string& path, const std::string_view* known = nullptr);

// `path` made absolute against the current directory when it is relative, its folder in
// one spelling for every way of writing it (no "." steps, no doubled separators; on
// Windows also ".." resolved and each separator written as '\\', as GetFullPathNameW
// does); nothing when the current directory cannot be found.
std::optional<std::string> AbsoluteProfilePath(const std::string& path);

// The folder part of an absolute path from AbsoluteProfilePath: all before its last
// separator.
std::string_view ProfileFolderOf(std::string_view path);

// Whether `name` names the same file whatever the current directory ("/..." on Linux;
// "X:\..." or "\\server\..." on Windows), so that its absolute path can be remembered.
bool IsAbsoluteProfileName(std::u16string_view name);

// A file's new content as pieces laid end to end. The pieces point into memory that the
// change keeps alive until UpdateProfileFile returns.
using ContentPieces = std::vector<std::string_view>;

struct NewFileContent {
  ContentPieces pieces;  // the whole new content
  // When the change only deletes sections: the same deletions as overwrites of the
  // current content, which a file that cannot be replaced gets instead of a rewrite.
  // Asked for only then: a plan holds a piece of text per deleted section, which a
  // replacement never needs.
  std::function<std::optional<InPlaceDeletion>()> inPlace;
};

// Computes the new content from the current one. Returns false when nothing changes.
using ProfileFileChange = std::function<bool(const FileContent& current, NewFileContent& content)>;

// The exclusive lock of a profile file against the other reports and the engine's other
// writers, held from Acquire until Release or destruction. On Linux it is the flock on the
// file's folder, which every writer of the file takes (the recorder of sessions too); on
// Windows a named mutex derived from the file's path, which the recorder does not take.
using platform::LockOutcome;

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Locks the folder of the file at `path` (links followed to the file they name), and
  // the file itself when it has several hard links, waiting until `deadline` at most. Once
  // locked, removes the temporary files that replacements of that file left behind when
  // they were killed (unless KeepStaleTemporaries(true) was called).
  LockOutcome Acquire(const std::string& path, std::chrono::steady_clock::time_point deadline);
  void Release() noexcept;

  bool held() const { return fd_ >= 0 || mutex_ != nullptr; }
  bool Holds(const std::string& directory) const { return held() && directory == directory_; }
  // The descriptor that holds the lock on Linux, or -1.
  int descriptor() const { return fd_; }
  // In the child of a fork: closes the lock's handles without letting go of the lock,
  // which the parent still holds through its own.
  void ForsakeInForkedChild() noexcept;

 private:
  int fd_ = -1;            // Linux: the folder's descriptor
  int fileFd_ = -1;        // Linux: the file's, when it has several hard links
  void* mutex_ = nullptr;  // Windows: the store's mutex
  std::string directory_;
};

// With `keep` true, FolderLock::Acquire leaves the stale temporary files alone, for the
// rest of the process's life or until called with false: a process that only reads (the
// psrl command's reading commands) changes nothing in the folder, not even that.
void KeepStaleTemporaries(bool keep) noexcept;

// Changes the file at `path` while holding an exclusive flock on its directory:
// re-reads it, calls `change`, and when the content differs replaces the file.
//
// A symbolic link is followed to its final target, which is what changes; the link stays.
// When the target does not exist (also at the end of a dangling link) it is created there
// with mode 0644 less the umask, as open(O_CREAT) through the link would.
//
// The replacement is a new file created exclusively in the target's directory, with the
// old file's owner, group, permission bits and extended attributes (its POSIX ACL among
// them), written whole, flushed, renamed over the target, and the directory flushed. On
// any failure the new file is removed and the target is left as it was.
//
// An existing target is changed in place instead when no new file can be created in the
// directory (no write permission, read-only mount, no space...), when the new file
// cannot get the old one's owner, group or extended attributes, or when the target has
// more than one hard link. A change that only deletes sections (content.inPlace) then
// makes them nameless and blank where they lie, in an order that a kill at any moment
// leaves every other section whole (see in_place_deletion.h); the deleted sections at
// the end of the file are cut off. Any other change is rewritten over the old content
// (written, truncated, flushed), and the old content is put back if that fails midway;
// a kill during that rewrite can leave the file torn.
//
// The writes fail with EFBIG rather than raise SIGXFSZ when they would pass the
// process's file-size limit: the signal is held back for the calling thread meanwhile,
// and one it raised is taken before the thread's signal mask is put back.
// The process's signal handlers are not touched.
//
// Before it reads the file, an update that takes the lock itself removes the stale
// temporary files of the target, as FolderLock::Acquire does.
//
// Returns true when the file holds the changed content (or nothing had to change); false
// when the target could not be read, locked or replaced.
//
// `known`, when given, is what the caller believes the file holds (see ReadProfileFile):
// `change` then sees matchesKnown instead of a copy of bytes it already has.
//
// `held`, when it holds the lock of the file's folder, is used instead of a lock of its own.
bool UpdateProfileFile(const std::string& path, const ProfileFileChange& change,
                       const std::string_view* known = nullptr, const FolderLock* held = nullptr);

// Appends `bytes` to the end of the existing regular file at `path` (links followed), for
// a file that only grows between its rewrites, written only under the lock of its folder.
// They are handed to the system, not flushed to disk: what is appended is an addition
// that a power cut may lose without harm to what the file held. False when the file is
// missing or the bytes could not be written whole; the file may then end in part of them.
bool AppendToProfileFile(const std::string& path, std::string_view bytes);

// Removes the temporary files that replacements of the file at `path` left when they were
// killed, as FolderLock::Acquire does for the file it locks (and, as it, not after
// KeepStaleTemporaries(true)). Called only under the lock of its folder. Best effort.
void RemoveStaleTemporariesOf(const std::string& path);

// Whether other writers of a file may change it while this process holds its lock: on
// Windows the recorder of sessions takes no lock of ours, on Linux every writer takes it.
extern const bool kWritersMayIgnoreTheLock;

// The calling thread's last error as this platform reports it (errno on Linux,
// GetLastError on Windows), which a failed UpdateProfileFile leaves; and its clearing.
uint32_t LastFileError() noexcept;
void ClearFileError() noexcept;
// This platform's codes for a change that failed for lack of memory, or for no reason the
// system gave.
extern const uint32_t kNoMemoryError;
extern const uint32_t kUnknownFileError;

}  // namespace psrl::profile
