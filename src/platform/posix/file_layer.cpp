#include "platform/file_layer.h"

#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/system_calls.h"

namespace psrl::profile {
namespace {

// Files the parser accepts: byte offsets must fit 32 bits.
constexpr uint64_t kMaxFileSize = UINT32_MAX - 1;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on a path's links
constexpr int kTemporaryNameAttempts = 64;
constexpr size_t kMaxTemporaryBaseName = 200;  // keeps the name under NAME_MAX (255)
constexpr size_t kTemporaryDigits = 16;
constexpr std::string_view kTemporaryEnding = ".tmp";
constexpr size_t kMaxWriteChunk = size_t{1} << 30;
// Small pieces are gathered up to this size before they are written, so that a file cut
// into many pieces costs few system calls.
constexpr size_t kWriteStagingSize = size_t{1} << 20;
// Block size when a file is compared with bytes already in memory: small enough to come
// from the heap and stay in the cache (a block of megabytes would be fresh pages, faulted
// in and cleared, at every comparison), large enough to need few reads.
constexpr size_t kCompareBlockSize = size_t{64} << 10;

namespace os = platform::os;

template <typename Call>
auto RetryOnInterrupt(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) {
    result = call();
  }
  return result;
}

// Closes the descriptor when it goes, through the call table.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      os::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result, which for a written file may be a write error.
  bool Close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || os::close(fd) == 0;
  }

 private:
  int fd_;
};

int Open(const std::string& path, int flags, mode_t mode = 0) {
  return RetryOnInterrupt([&] { return os::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

FileIdentity IdentityOf(const struct stat& info) {
  return {.exists = true,
          .device = info.st_dev,
          .inode = info.st_ino,
          .size = info.st_size,
          .modifiedSeconds = info.st_mtim.tv_sec,
          .modifiedNanoseconds = info.st_mtim.tv_nsec};
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the first name that is not a link (or does not
// exist). False for a loop, an unreadable link or an unexpected error.
bool ResolveLinks(const std::string& path, std::string& target) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (os::lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        return false;
      }
      target = std::move(current);
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      target = std::move(current);
      return true;
    }
    std::string link(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 256, '\0');
    for (;;) {
      const ssize_t length = os::readlink(current.c_str(), link.data(), link.size());
      if (length < 0) {
        return false;
      }
      if (static_cast<size_t>(length) < link.size()) {
        link.resize(static_cast<size_t>(length));
        break;
      }
      if (link.size() >= (size_t{1} << 20)) {
        return false;
      }
      link.resize(link.size() * 2);
    }
    if (link.empty()) {
      return false;
    }
    if (link.front() == '/') {
      current = std::move(link);
    } else {
      current = DirectoryOf(current).append("/").append(link);
    }
  }
  return false;
}

// Writes all of `bytes` at the file's position, or at `offset` when `positional`.
bool WriteAll(int fd, std::string_view bytes, bool positional, size_t offset = 0) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t chunk = std::min(bytes.size() - done, kMaxWriteChunk);
    const ssize_t written =
        positional ? os::pwrite(fd, bytes.data() + done, chunk, static_cast<off_t>(offset + done))
                   : os::write(fd, bytes.data() + done, chunk);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (written == 0) {  // no progress: treat as a full disk rather than loop
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

size_t TotalSize(const ContentPieces& pieces) {
  size_t total = 0;
  for (const std::string_view piece : pieces) {
    total += piece.size();
  }
  return total;
}

// Writes the pieces one after another from the start of the file (`positional`) or at
// the file's position. Large pieces are written as they are, small ones gathered first.
bool WritePieces(int fd, const ContentPieces& pieces, bool positional) {
  std::string staging;
  staging.reserve(std::min(TotalSize(pieces), kWriteStagingSize));
  size_t offset = 0;  // where the staged bytes go
  const auto flush = [&] {
    const bool done = WriteAll(fd, staging, positional, offset);
    offset += staging.size();
    staging.clear();
    return done;
  };
  for (const std::string_view piece : pieces) {
    if (staging.size() + piece.size() > kWriteStagingSize && !flush()) {
      return false;
    }
    if (piece.size() < kWriteStagingSize) {
      staging.append(piece);
    } else if (WriteAll(fd, piece, positional, offset)) {
      offset += piece.size();
    } else {
      return false;
    }
  }
  return flush();
}

bool SameBytes(const ContentPieces& pieces, std::string_view bytes) {
  if (TotalSize(pieces) != bytes.size()) {
    return false;
  }
  size_t position = 0;
  for (const std::string_view piece : pieces) {
    if (bytes.substr(position, piece.size()) != piece) {
      return false;
    }
    position += piece.size();
  }
  return true;
}

bool Sync(int fd) {
  return RetryOnInterrupt([&] { return os::fsync(fd); }) == 0;
}

uint64_t NextRandom() {
  // Names only need to differ between attempts and processes; O_EXCL keeps them safe.
  static std::atomic<uint64_t> counter{0};
  uint64_t x = counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL;
  x ^= static_cast<uint64_t>(getpid()) << 32;
  x ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= reinterpret_cast<uintptr_t>(&counter);
  // splitmix64 finaliser
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// What the names of the temporary files of `target` start with, in its folder: "." and
// the target's name (cut to kMaxTemporaryBaseName bytes) and ".". Then come
// kTemporaryDigits lower-case hexadecimal digits and kTemporaryEnding.
std::string TemporaryNamePrefix(const std::string& target) {
  std::string base = BaseNameOf(target);
  if (base.size() > kMaxTemporaryBaseName) {
    base.resize(kMaxTemporaryBaseName);
  }
  return "." + base + ".";
}

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporaryDigits + kTemporaryEnding.size() ||
      !name.starts_with(prefix) || !name.ends_with(kTemporaryEnding)) {
    return false;
  }
  const std::string_view digits = name.substr(prefix.size(), kTemporaryDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the regular files of `target`'s folder that are named as its temporary files
// are. Called only under the folder's lock, when no replacement of the file is under
// way: such a file was left by a writer that was killed. Best effort.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string folder = DirectoryOf(target);
  const std::string prefix = TemporaryNamePrefix(target);
  DIR* directory = os::opendir(folder.c_str());
  if (directory == nullptr) {
    return;
  }
  std::vector<std::string> stale;
  for (;;) {
    errno = 0;
    const struct dirent* entry = os::readdir(directory);
    if (entry == nullptr) {
      break;
    }
    if (IsTemporaryName(entry->d_name, prefix)) {
      stale.push_back(folder + "/" + entry->d_name);
    }
  }
  os::closedir(directory);
  for (const std::string& path : stale) {
    struct stat info {};
    if (os::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      os::unlink(path.c_str());
    }
  }
}

// Holds SIGXFSZ back from the calling thread while it lives, so that a write past the
// process's file-size limit fails with EFBIG instead of ending the process; a SIGXFSZ
// raised meanwhile is taken (unless one was already pending) before the thread's mask
// is put back. The process's handlers are not touched.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    held_ = os::pthread_sigmask(SIG_BLOCK, &signal_, &previous_) == 0;
    sigset_t pending;
    sigemptyset(&pending);
    alreadyPending_ = held_ && (os::sigpending(&pending) != 0 || sigismember(&pending, SIGXFSZ));
  }
  ~FileSizeSignalHeld() {
    if (!held_) {
      return;
    }
    if (!alreadyPending_) {
      const struct timespec now {};
      const int savedErrno = errno;
      while (RetryOnInterrupt([&] { return os::sigtimedwait(&signal_, nullptr, &now); }) ==
             SIGXFSZ) {
      }
      errno = savedErrno;
    }
    os::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  // False when the signal could not be held back: nothing may then be written.
  bool held() const { return held_; }

 private:
  sigset_t signal_{};
  sigset_t previous_{};
  bool held_ = false;
  bool alreadyPending_ = false;  // not ours to take
};

// Creates a new file next to `target` that no one else has opened. Returns its
// descriptor (and name), or -1 with errno set.
int CreateTemporary(const std::string& target, mode_t mode, std::string& name) {
  const std::string prefix = DirectoryOf(target) + "/" + TemporaryNamePrefix(target);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    char suffix[24];
    static_assert(kTemporaryDigits == 16 && kTemporaryEnding == ".tmp");
    std::snprintf(suffix, sizeof suffix, "%016llx.tmp",
                  static_cast<unsigned long long>(NextRandom()));
    name = prefix + suffix;
    const int fd = Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// Opens the existing `target` for writing, when it is still the file `current` was read from.
int OpenSameFileForWriting(const std::string& target, const FileContent& current) {
  Descriptor file(Open(target, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!file.valid() || os::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_dev != current.identity.device || info.st_ino != current.identity.inode) {
    return -1;
  }
  return file.Release();
}

// Writes `content` over the existing `target` (the file `current` was read from).
bool RewriteInPlace(const std::string& target, const FileContent& current, std::string_view old,
                    const ContentPieces& content) {
  Descriptor file(OpenSameFileForWriting(target, current));
  if (!file.valid()) {
    return false;
  }
  const auto truncate = [&](size_t size) {
    return RetryOnInterrupt([&] { return os::ftruncate(file.get(), static_cast<off_t>(size)); }) ==
           0;
  };
  if (WritePieces(file.get(), content, true) && truncate(TotalSize(content)) && Sync(file.get())) {
    return file.Close();
  }
  // Put the old content back as well as possible.
  if (WriteAll(file.get(), old, true)) {
    truncate(old.size());
    Sync(file.get());
  }
  return false;
}

// Makes the deleted sections of `target` nameless and blank where they lie (see
// in_place_deletion.h). The deletions are made once every name is overwritten and
// flushed; if that fails, the names already overwritten are put back. Blanking the keys
// and cutting off the end only tidy up, and their failure changes nothing to the outcome.
bool DeleteInPlace(const std::string& target, const FileContent& current, std::string_view old,
                   const InPlaceDeletion& plan) {
  Descriptor file(OpenSameFileForWriting(target, current));
  if (!file.valid()) {
    return false;
  }
  std::string bytes;  // of one overwrite at a time
  size_t done = 0;
  while (done < plan.unname.size()) {
    const ByteOverwrite& overwrite = plan.unname[done];
    plan.BytesOf(overwrite, old, bytes);
    if (!WriteAll(file.get(), bytes, true, overwrite.offset)) {
      break;
    }
    ++done;
  }
  if (done < plan.unname.size() || !Sync(file.get())) {
    // Put the names back, the last overwritten first, as well as possible.
    for (size_t i = std::min(done + 1, plan.unname.size()); i-- > 0;) {
      const ByteOverwrite& overwrite = plan.unname[i];
      WriteAll(file.get(), old.substr(overwrite.offset, overwrite.length), true, overwrite.offset);
    }
    Sync(file.get());
    return false;
  }
  bool tidy = true;
  for (const ByteOverwrite& overwrite : plan.blank) {
    plan.BytesOf(overwrite, old, bytes);
    tidy = tidy && WriteAll(file.get(), bytes, true, overwrite.offset);
  }
  if (tidy && plan.length < old.size()) {
    // Every byte cut off belongs to a nameless section whose name is already on disk.
    (void)RetryOnInterrupt(
        [&] { return os::ftruncate(file.get(), static_cast<off_t>(plan.length)); });
  }
  (void)Sync(file.get());
  return true;
}

bool ChangeInPlace(const std::string& target, const FileContent& current, std::string_view old,
                   const NewFileContent& content) {
  if (content.inPlace) {
    if (const std::optional<InPlaceDeletion> plan = content.inPlace()) {
      return DeleteInPlace(target, current, old, *plan);
    }
  }
  return RewriteInPlace(target, current, old, content.pieces);
}

// The names of a file's extended attributes; none where the file system has none.
bool ListAttributes(int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  for (;;) {
    const ssize_t size = os::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      return errno == ENOTSUP;
    }
    list.resize(static_cast<size_t>(size));
    const ssize_t got = size == 0 ? 0 : os::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\0', at);
    const size_t length = (end == std::string::npos ? list.size() : end) - at;
    if (length > 0) {
      names.push_back(list.substr(at, length));
    }
    at += length + 1;
  }
  return true;
}

bool ReadAttribute(int fd, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t size = os::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) {
      return false;
    }
    value.resize(static_cast<size_t>(size));
    const ssize_t got = size == 0 ? 0 : os::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
}

enum class MetadataOutcome {
  kKept,        // the new file has the old one's owner, group, mode and attributes
  kCannotKeep,  // this process may not give it all of them: change the old file instead
  kFailed,
};

// Gives the new file `copy` the owner, group, permission bits and extended attributes
// of `target` (the file `current` was read from), and no others.
MetadataOutcome KeepMetadata(int copy, const std::string& target, const FileContent& current) {
  if (os::fchown(copy, current.owner, current.group) != 0) {
    // Only a privileged process may give a file away; the file may already be right.
    struct stat info {};
    if (os::fstat(copy, &info) != 0) {
      return MetadataOutcome::kFailed;
    }
    if (info.st_uid != current.owner || info.st_gid != current.group) {
      return MetadataOutcome::kCannotKeep;
    }
  }
  // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
  if (os::fchmod(copy, current.mode & 07777) != 0) {
    return MetadataOutcome::kFailed;
  }
  Descriptor original(Open(target, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!original.valid() || os::fstat(original.get(), &info) != 0 ||
      info.st_dev != current.identity.device || info.st_ino != current.identity.inode) {
    return MetadataOutcome::kFailed;
  }
  std::vector<std::string> kept;
  std::vector<std::string> inherited;  // e.g. an ACL given by the folder's default ACL
  if (!ListAttributes(original.get(), kept) || !ListAttributes(copy, inherited)) {
    return MetadataOutcome::kFailed;
  }
  for (const std::string& name : inherited) {
    if (std::find(kept.begin(), kept.end(), name) == kept.end() &&
        os::fremovexattr(copy, name.c_str()) != 0) {
      return MetadataOutcome::kCannotKeep;
    }
  }
  std::string value;
  for (const std::string& name : kept) {
    if (!ReadAttribute(original.get(), name, value)) {
      return MetadataOutcome::kFailed;
    }
    if (os::fsetxattr(copy, name.c_str(), value.data(), value.size(), 0) != 0) {
      return MetadataOutcome::kCannotKeep;
    }
  }
  return MetadataOutcome::kKept;
}

bool Replace(int directory, const std::string& target, const FileContent& current,
             std::string_view old, const NewFileContent& content) {
  const bool exists = current.state == FileState::kRead;
  // A file that its user may not write is left alone, even where the folder would let a
  // new file take its place: a read-only file is its owner's word.
  if (exists && !Descriptor(Open(target, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK)).valid()) {
    return false;
  }
  if (exists && current.links > 1) {
    // A new file would take only this name: the other links would keep the old content.
    return ChangeInPlace(target, current, old, content);
  }
  std::string temporaryName;
  // An existing file's copy starts private and gets the old bits once its owner is set.
  Descriptor temporary(CreateTemporary(target, exists ? 0600 : 0644, temporaryName));
  if (!temporary.valid()) {
    return exists && ChangeInPlace(target, current, old, content);
  }

  bool written = true;
  if (exists) {
    const MetadataOutcome metadata = KeepMetadata(temporary.get(), target, current);
    if (metadata != MetadataOutcome::kKept) {
      temporary.Close();
      os::unlink(temporaryName.c_str());
      return metadata == MetadataOutcome::kCannotKeep &&
             ChangeInPlace(target, current, old, content);
    }
  }
  written = written && WritePieces(temporary.get(), content.pieces, false) && Sync(temporary.get());
  written = temporary.Close() && written;
  if (!written) {
    // A deletion needs no room where the file lies: without room for a copy (a full disk,
    // a quota, a file-size limit) the deletions are made in place.
    const int error = errno;
    os::unlink(temporaryName.c_str());
    if (exists && content.inPlace && (error == ENOSPC || error == EDQUOT || error == EFBIG)) {
      return ChangeInPlace(target, current, old, content);
    }
    errno = error;
    return false;
  }
  if (os::rename(temporaryName.c_str(), target.c_str()) != 0) {
    const int error = errno;
    os::unlink(temporaryName.c_str());
    errno = error;
    return false;
  }
  // The rename is done; flushing the directory makes it durable, and its failure cannot
  // undo it.
  (void)Sync(directory);
  return true;
}

}  // namespace

FileIdentity ProfileFileIdentity(const std::string& path) {
  struct stat info {};
  if (os::stat(path.c_str(), &info) != 0) {
    return {};
  }
  return IdentityOf(info);
}

FileContent ReadProfileFile(const std::string& path, const std::string_view* known) {
  FileContent content;
  Descriptor file(Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) {
    content.state =
        errno == ENOENT || errno == ENOTDIR ? FileState::kMissing : FileState::kUnreadable;
    return content;
  }
  content.state = FileState::kUnreadable;
  struct stat info {};
  if (os::fstat(file.get(), &info) != 0) {
    return content;
  }
  content.identity = IdentityOf(info);
  content.mode = info.st_mode;
  content.owner = info.st_uid;
  content.group = info.st_gid;
  content.links = info.st_nlink;
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
    return content;
  }

  FileBytes& bytes = content.bytes;
  const auto readSome = [&](char* into, size_t room) {
    return RetryOnInterrupt([&] { return os::read(file.get(), into, room); });
  };
  if (known != nullptr && static_cast<uint64_t>(info.st_size) == known->size()) {
    // Compared block by block: while the file holds the known bytes, no copy of it is
    // made. At the first difference the bytes so far become the start of the copy.
    const size_t blockSize = std::min(known->size() + 1, kCompareBlockSize);
    const auto block = std::make_unique_for_overwrite<char[]>(blockSize);
    size_t matched = 0;
    for (;;) {
      const ssize_t count = readSome(block.get(), blockSize);
      if (count < 0) {
        return content;
      }
      const auto got = static_cast<size_t>(count);
      if (got == 0 && matched == known->size()) {
        content.state = FileState::kRead;
        content.matchesKnown = true;
        return content;
      }
      const std::string_view read(block.get(), got);
      if (got == 0 || known->substr(matched, got) != read) {
        bytes.reserve(static_cast<size_t>(info.st_size) + 1);
        bytes.assign(known->substr(0, matched)).append(read);
        break;
      }
      matched += got;
    }
  }

  // One more byte than the size shows the end.
  size_t filled = bytes.size();
  bytes.resize(std::max(filled, static_cast<size_t>(info.st_size)) + 1);
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxFileSize) {
        bytes.clear();
        return content;
      }
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxFileSize + 1));
    }
    const ssize_t count = readSome(bytes.data() + filled, bytes.size() - filled);
    if (count < 0) {
      bytes.clear();
      return content;
    }
    if (count == 0) {
      break;
    }
    filled += static_cast<size_t>(count);
  }
  bytes.resize(filled);
  content.state = FileState::kRead;
  return content;
}

namespace {

// `path` with its folder written without "." steps or the empty steps of doubled
// separators: one spelling for each way of writing the folder.
std::string WithoutCurrentSteps(std::string_view path) {
  const std::string_view folder = path.substr(0, std::min(path.find_last_of('/'), path.size()));
  std::string result;
  result.reserve(path.size());
  size_t at = 0;
  while (at <= folder.size()) {
    const size_t end = std::min(folder.find('/', at), folder.size());
    const std::string_view step = folder.substr(at, end - at);
    // The first step is kept as it is (empty for "/...").
    if (at == 0 || (!step.empty() && step != ".")) {
      if (at != 0) result.push_back('/');
      result.append(step);
    }
    at = end + 1;
  }
  return result.append(path.substr(folder.size()));
}

}  // namespace

std::optional<std::string> AbsoluteProfilePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') {
    return WithoutCurrentSteps(path);
  }
  std::string directory(256, '\0');
  while (os::getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE || directory.size() >= (size_t{1} << 20)) {
      return std::nullopt;
    }
    directory.resize(directory.size() * 2);
  }
  directory.resize(directory.find('\0'));
  // getcwd reports an unreachable directory as a name that does not start with '/'.
  if (directory.empty() || directory.front() != '/') {
    return std::nullopt;
  }
  if (directory.back() != '/') {
    directory.push_back('/');
  }
  return WithoutCurrentSteps(directory + path);
}

FolderLock::~FolderLock() { Release(); }

namespace {

// flock has no time-out: tries without blocking, and waits a little longer each time.
LockOutcome LockWithin(int fd, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  constexpr auto kLongestPause = std::chrono::milliseconds(25);
  for (;;) {
    if (RetryOnInterrupt([&] { return os::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
      return LockOutcome::kLocked;
    }
    const auto now = std::chrono::steady_clock::now();
    if (errno != EWOULDBLOCK || now >= deadline) {
      return errno == EWOULDBLOCK ? LockOutcome::kTimedOut : LockOutcome::kFailed;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

void UnlockAndClose(int& fd) noexcept {
  if (fd >= 0) {
    // Unlocked first: a child forked meanwhile may hold a copy of the descriptor, which
    // would otherwise keep the lock for as long as it lives.
    os::flock(fd, LOCK_UN);
    os::close(fd);
    fd = -1;
  }
}

}  // namespace

namespace {
// Set by a process that only reads: see KeepStaleTemporaries.
std::atomic<bool> g_keepStaleTemporaries{false};
}  // namespace

void KeepStaleTemporaries(bool keep) noexcept { g_keepStaleTemporaries.store(keep); }

LockOutcome FolderLock::Acquire(const std::string& path,
                                std::chrono::steady_clock::time_point deadline) {
  Release();
  std::string target;
  if (!ResolveLinks(path, target)) {
    return LockOutcome::kFailed;
  }
  std::string directory = DirectoryOf(target);
  fd_ = Open(directory, O_RDONLY | O_DIRECTORY);
  if (fd_ < 0) {
    return LockOutcome::kFailed;
  }
  LockOutcome outcome = LockWithin(fd_, deadline);
  // A file with more than one hard link is one store under several folders' names, each
  // with its lock: the file itself is locked too, so that reports through any of those
  // names exclude each other. (Such a file is only ever changed in place, so the lock
  // stays on the file that is changed.)
  if (outcome == LockOutcome::kLocked) {
    const int file = Open(target, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    struct stat info {};
    if (file >= 0 && os::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
      fileFd_ = file;
      outcome = LockWithin(fileFd_, deadline);
    } else if (file >= 0) {
      os::close(file);
    }
  }
  if (outcome != LockOutcome::kLocked) {
    Release();
    return outcome;
  }
  directory_ = std::move(directory);
  if (!g_keepStaleTemporaries.load()) RemoveStaleTemporaries(target);
  return LockOutcome::kLocked;
}

void FolderLock::Release() noexcept {
  UnlockAndClose(fileFd_);
  UnlockAndClose(fd_);
  directory_.clear();
}

void FolderLock::ForsakeInForkedChild() noexcept {
  for (int* fd : {&fileFd_, &fd_}) {
    if (*fd >= 0) os::close(*fd);
    *fd = -1;
  }
  directory_.clear();
}

bool AppendToProfileFile(const std::string& path, std::string_view bytes) {
  const int fd = Open(path, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  const FileSizeSignalHeld signalHeld;
  bool done = os::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && signalHeld.held() &&
              WriteAll(fd, bytes, false);
  const int error = errno;
  done = os::close(fd) == 0 && done;
  if (!done && errno == 0) errno = error;
  return done;
}

void RemoveStaleTemporariesOf(const std::string& path) {
  if (!g_keepStaleTemporaries.load()) RemoveStaleTemporaries(path);
}

bool UpdateProfileFile(const std::string& path, const ProfileFileChange& change,
                       const std::string_view* known, const FolderLock* held) {
  std::string target;
  if (!ResolveLinks(path, target)) {
    return false;
  }
  // A lock of this process on the folder is already the folder's lock: a second flock
  // through another descriptor would wait for it for ever. Without one, the update takes
  // it, waiting as long as it takes, until the replacement is done.
  FolderLock own;
  if ((held == nullptr || !held->Holds(DirectoryOf(target))) &&
      own.Acquire(target, std::chrono::steady_clock::time_point::max()) != LockOutcome::kLocked) {
    return false;
  }
  const int lockedDirectory = own.descriptor() >= 0 ? own.descriptor() : held->descriptor();
  const FileContent current = ReadProfileFile(target, known);
  if (current.state == FileState::kUnreadable) {
    return false;
  }
  NewFileContent content;
  if (!change(current, content)) {
    return true;
  }
  const std::string_view old = current.matchesKnown ? *known : std::string_view(current.bytes);
  if (current.state == FileState::kRead && SameBytes(content.pieces, old)) {
    return true;
  }
  const FileSizeSignalHeld signalHeld;
  return signalHeld.held() && Replace(lockedDirectory, target, current, old, content);
}

bool IsAbsoluteProfileName(std::u16string_view name) { return name.starts_with(u'/'); }

std::string_view ProfileFolderOf(std::string_view path) {
  return path.substr(0, std::min(path.find_last_of('/'), path.size()));
}

const bool kWritersMayIgnoreTheLock = false;
uint32_t LastFileError() noexcept { return static_cast<uint32_t>(errno); }
void ClearFileError() noexcept { errno = 0; }
const uint32_t kNoMemoryError = ENOMEM;
const uint32_t kUnknownFileError = EIO;

}  // namespace psrl::profile
