// The file layer on Windows, through KERNEL32 only, every call through the table of
// win32/system_calls.h.
//
// The store's recorder is not ours: it writes with the profile functions whenever it likes
// and takes no lock of ours. Those functions open the file to read it sharing reading and
// writing, and rewrite it whole through a handle that shares nothing. So this layer:
// - opens the file sharing reading, writing and deletion, so that its own handles never
//   make the recorder's reads fail, and keeps them open only while it reads;
// - retries a file that another process holds without sharing (the recorder rewriting it)
//   for a few seconds, and reads again a file whose size or time changed while it read;
// - makes a change to the file's latest content: it compares the file with the content the
//   change was computed from just before the new file takes its place, and starts again
//   from the file's new content when they differ;
// - replaces the file in one step (MoveFileExW, written through, the new file flushed and
//   given the old one's attributes), and changes it in place only where no new file can be
//   made beside it (a read-only folder, a full disk, a file with several hard links).
#include "platform/file_layer.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fnv1a.h"
#include "platform/win32/system_calls.h"

namespace psrl::profile {
namespace {

namespace os = platform::os;
using Clock = std::chrono::steady_clock;

// Files the parser accepts: byte offsets must fit 32 bits.
constexpr uint64_t kMaxFileSize = UINT32_MAX - 1;
// How long a file that another process holds without sharing (or keeps changing) is
// waited for: the bound of a report's wait for its store.
constexpr auto kSharingWait = std::chrono::seconds(5);
constexpr auto kLongestPause = std::chrono::milliseconds(25);
// A file written this recently may be in the middle of a rewrite (the profile functions
// truncate it and write it again line by line): it is read only once it has stayed the
// same for kQuietPeriod.
constexpr uint64_t kRecentWrite = 2 * 10'000'000;  // in 100 ns units
constexpr auto kQuietPeriod = std::chrono::milliseconds(8);
constexpr DWORD kMaxIoChunk = DWORD{1} << 26;
constexpr int kTemporaryNameAttempts = 64;
constexpr size_t kMaxTemporaryBaseName = 200;
constexpr std::wstring_view kTemporaryEnding = L".tmp";
constexpr size_t kTemporaryDigits = 16;

// A handle closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes now; false when closing failed (the last error says why).
  bool Close() {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return handle == INVALID_HANDLE_VALUE || handle == nullptr || os::CloseHandle(handle) != FALSE;
  }

 private:
  HANDLE handle_;
};

// Runs `attempt` (which returns true when done) until it is done, the last error is not
// `retried`'s, or `deadline` passes, pausing a little longer each time.
template <typename Attempt, typename Retried>
bool RetryUntil(Clock::time_point deadline, Attempt attempt, Retried retried) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    const auto now = Clock::now();
    if (!retried(error) || now >= deadline) {
      SetLastError(error);
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

bool IsSharingError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// UTF-8 (as the engine names files) to UTF-16 and back. Nothing when the conversion
// fails (the last error says why): a path made of what a failed conversion left would
// name another file.
std::optional<std::wstring> Wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length =
      os::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (os::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              length) != length) {
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> Narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int length = os::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string narrow(static_cast<size_t>(length), '\0');
  if (os::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                              length, nullptr, nullptr) != length) {
    return std::nullopt;
  }
  return narrow;
}

// `path` made full; nothing when that fails.
std::optional<std::wstring> FullPath(const std::wstring& path) {
  const DWORD needed = os::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring full(needed, L'\0');
  const DWORD length = os::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return std::nullopt;
  full.resize(length);
  return full;
}

size_t LastSeparator(std::wstring_view path) { return path.find_last_of(L"\\/"); }

std::wstring DirectoryOf(const std::wstring& path) {
  const size_t separator = LastSeparator(path);
  return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

std::wstring BaseNameOf(const std::wstring& path) {
  const size_t separator = LastSeparator(path);
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto join = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
  const uint64_t written =
      join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  return {.exists = true,
          .device = info.dwVolumeSerialNumber,
          .inode = join(info.nFileIndexHigh, info.nFileIndexLow),
          .size = static_cast<int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
          .modifiedSeconds = static_cast<int64_t>(written / 10'000'000),
          .modifiedNanoseconds = static_cast<int64_t>(written % 10'000'000 * 100)};
}

// Opens `path` to read, sharing everything, waiting for a process that holds it without
// sharing until `deadline`.
HANDLE OpenToRead(const std::wstring& path, Clock::time_point deadline) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetryUntil(
      deadline,
      [&] {
        handle = os::CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return handle != INVALID_HANDLE_VALUE;
      },
      IsSharingError);
  return handle;
}

// Reads the whole open file into `bytes`, from its start. False on a read error, or when
// the file is longer than the parser accepts.
bool ReadWhole(HANDLE file, uint64_t expected, FileBytes& bytes) {
  LARGE_INTEGER start{};
  if (os::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == FALSE) return false;
  // One more byte than the size shows the end.
  bytes.resize(static_cast<size_t>(expected) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxFileSize) return false;
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxFileSize + 1));
    }
    DWORD got = 0;
    const auto room = static_cast<DWORD>(std::min<size_t>(bytes.size() - filled, kMaxIoChunk));
    if (os::ReadFile(file, bytes.data() + filled, room, &got, nullptr) == FALSE) return false;
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return true;
}

// The file's identity, through a handle that asks for no access to its data: it makes no
// other process's open fail, whatever that process shares.
FileIdentity IdentityAt(const std::wstring& path) {
  Handle file(os::CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || os::GetFileInformationByHandle(file.get(), &info) == FALSE) return {};
  return IdentityOf(info);
}

// Whether the file at `path`, last seen as `seen`, is not being rewritten: it was last
// written long enough ago, or it stays the same for a quiet period. The wait holds no
// handle that could read the file: the recorder's rewrite, which shares nothing, would fail.
bool StaysTheSame(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& seen) {
  FILETIME now{};
  os::GetSystemTimeAsFileTime(&now);
  const auto join = [](const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  };
  const uint64_t written = join(seen.ftLastWriteTime);
  if (join(now) > written && join(now) - written >= kRecentWrite) {
    return true;
  }
  std::this_thread::sleep_for(kQuietPeriod);
  return IdentityAt(path) == IdentityOf(seen);
}

// Reads the file at `path` whole, again while its size or time changes during the read
// (another process rewriting it), until `deadline`.
FileContent ReadFileWithin(const std::wstring& path, Clock::time_point deadline) {
  FileContent content;
  for (;;) {
    Handle file(OpenToRead(path, deadline));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      content.state = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                          ? FileState::kMissing
                          : FileState::kUnreadable;
      SetLastError(error);
      return content;
    }
    content.state = FileState::kUnreadable;
    BY_HANDLE_FILE_INFORMATION before{};
    if (os::GetFileInformationByHandle(file.get(), &before) == FALSE) return content;
    content.identity = IdentityOf(before);
    content.mode = before.dwFileAttributes;
    content.links = before.nNumberOfLinks;
    if ((before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        static_cast<uint64_t>(content.identity.size) > kMaxFileSize) {
      SetLastError(ERROR_ACCESS_DENIED);
      return content;
    }
    BY_HANDLE_FILE_INFORMATION after{};
    if (!ReadWhole(file.get(), static_cast<uint64_t>(content.identity.size), content.bytes) ||
        os::GetFileInformationByHandle(file.get(), &after) == FALSE) {
      content.bytes.clear();
      return content;
    }
    file.Close();
    if (IdentityOf(after) == content.identity &&
        content.bytes.size() == static_cast<size_t>(content.identity.size) &&
        StaysTheSame(path, after)) {
      content.state = FileState::kRead;
      return content;
    }
    // Changed while it was read: a copy of it may be torn.
    content.bytes.clear();
    if (Clock::now() >= deadline) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return content;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The final path of an existing file (links followed), else `path` made full. Nothing when
// neither can be found: a guess could name a link instead of the file it leads to.
std::optional<std::wstring> FinalPath(const std::wstring& path) {
  Handle file(os::CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::wstring final;
  if (!file.valid() && !IsMissing(GetLastError())) return std::nullopt;
  if (file.valid()) {
    const DWORD needed =
        os::GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed > 0) {
      final.resize(needed);
      const DWORD length =
          os::GetFinalPathNameByHandleW(file.get(), final.data(), needed, FILE_NAME_NORMALIZED);
      final.resize(length > 0 && length < needed ? length : 0);
    }
    if (final.empty()) return std::nullopt;
    if (final.starts_with(L"\\\\?\\UNC\\")) {
      final.replace(0, 8, L"\\\\");
    } else if (final.starts_with(L"\\\\?\\")) {
      final.erase(0, 4);
    }
    return final;
  }
  return FullPath(path);
}

// What names the file at `path` whatever link it is reached through: the final path of
// an existing file (symbolic links followed), or, for a file with several hard links,
// its volume and file index. Empty when there is no such file; nothing when what names it
// cannot be found.
std::optional<std::wstring> LinkedFileIdentity(const std::wstring& path) {
  // No access asked for: the attributes can be read whatever other processes share.
  const HANDLE file =
      os::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (IsMissing(GetLastError())) return std::wstring();
    return std::nullopt;
  }
  std::optional<std::wstring> found;
  std::wstring identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (os::GetFileInformationByHandle(file, &info) == FALSE) {
    // Nothing is found.
  } else if (info.nNumberOfLinks > 1) {
    wchar_t text[64];
    swprintf(text, std::size(text), L"file#%08lx#%08lx%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
    found = text;
  } else {
    const DWORD needed = os::GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed > 0) {
      identity.resize(needed);
      const DWORD length =
          os::GetFinalPathNameByHandleW(file, identity.data(), needed, FILE_NAME_NORMALIZED);
      identity.resize(length > 0 && length < needed ? length : 0);
    }
    // Without the prefix of the final form, a plain file's final path is its full path:
    // the name is the same before and after the file exists.
    if (identity.starts_with(L"\\\\?\\UNC\\")) {
      identity.replace(0, 8, L"\\\\");
    } else if (identity.starts_with(L"\\\\?\\")) {
      identity.erase(0, 4);
    }
    if (!identity.empty()) found = std::move(identity);
  }
  os::CloseHandle(file);
  return found;
}

// The mutex name of a store: its full path (its final path when it exists, so that
// symbolic links lead to one name; its file identity when it has several hard links)
// upper-cased, as Windows compares paths, with '/' for '\\', which object names cannot
// hold. A path too long for an object name is named by its length and hash instead.
// Nothing when a part of the name cannot be found: another name would not exclude the
// reports that found it.
std::optional<std::wstring> StoreMutexName(const std::wstring& store) {
  std::optional<std::wstring> identity = LinkedFileIdentity(store);
  if (!identity) return std::nullopt;
  if (identity->starts_with(L"file#")) {
    return L"psrl-store-" + *identity;
  }
  std::optional<std::wstring> full = FullPath(identity->empty() ? store : *identity);
  if (!full) return std::nullopt;
  std::wstring path = std::move(*full);
  if (!path.empty()) {
    std::wstring upper(path.size(), L'\0');
    const int length = os::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, path.c_str(),
                                        static_cast<int>(path.size()), upper.data(),
                                        static_cast<int>(upper.size()));
    if (length != static_cast<int>(path.size())) return std::nullopt;
    path = std::move(upper);
  }
  std::replace(path.begin(), path.end(), L'\\', L'/');
  constexpr size_t kLongestPathInName = 200;  // object names end at MAX_PATH characters
  if (path.size() <= kLongestPathInName) {
    return L"psrl-store:" + path;
  }
  const uint64_t hash = platform::Fnv1a64(std::wstring_view(path));  // over the UTF-16 units
  wchar_t suffix[48];
  swprintf(suffix, 48, L"%zu#%016llx", path.size(), static_cast<unsigned long long>(hash));
  return std::wstring(L"psrl-store#") + suffix;
}

// What the names of the temporary files of `target` start with, in its folder: "." and the
// target's name (cut) and "."; then kTemporaryDigits hexadecimal digits and ".tmp".
std::wstring TemporaryNamePrefix(const std::wstring& target) {
  std::wstring base = BaseNameOf(target);
  if (base.size() > kMaxTemporaryBaseName) base.resize(kMaxTemporaryBaseName);
  return L"." + base + L".";
}

bool IsTemporaryName(std::wstring_view name, std::wstring_view prefix) {
  if (name.size() != prefix.size() + kTemporaryDigits + kTemporaryEnding.size() ||
      !name.starts_with(prefix) || !name.ends_with(kTemporaryEnding)) {
    return false;
  }
  const std::wstring_view digits = name.substr(prefix.size(), kTemporaryDigits);
  return std::all_of(digits.begin(), digits.end(), [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
  });
}

// Removes the temporary files that replacements of `target` left when they were killed.
// Called only under the store's lock. Best effort.
void RemoveStaleTemporaries(const std::wstring& target) {
  const std::wstring folder = DirectoryOf(target);
  const std::wstring prefix = TemporaryNamePrefix(target);
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      os::FindFirstFileExW((folder + L"\\" + prefix + L"*").c_str(), FindExInfoBasic, &found,
                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        IsTemporaryName(found.cFileName, prefix)) {
      stale.push_back(folder + L"\\" + found.cFileName);
    }
  } while (os::FindNextFileW(search, &found) != FALSE);
  os::FindClose(search);
  for (const std::wstring& path : stale) os::DeleteFileW(path.c_str());
}

uint64_t NextRandom() {
  static volatile LONG counter = 0;
  uint64_t x = static_cast<uint64_t>(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15ULL;
  x ^= static_cast<uint64_t>(os::GetCurrentProcessId()) << 32;
  LARGE_INTEGER now{};
  os::QueryPerformanceCounter(&now);
  x ^= static_cast<uint64_t>(now.QuadPart);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Creates a new file next to `target` that no other process may open while it is written.
HANDLE CreateTemporary(const std::wstring& target, std::wstring& name) {
  const std::wstring prefix = DirectoryOf(target) + L"\\" + TemporaryNamePrefix(target);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    wchar_t suffix[24];
    swprintf(suffix, std::size(suffix), L"%016llx.tmp",
             static_cast<unsigned long long>(NextRandom()));
    name = prefix + suffix;
    const HANDLE file = os::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

bool WriteAt(HANDLE file, std::string_view bytes, std::optional<uint64_t> offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, kMaxIoChunk));
    OVERLAPPED at{};
    if (offset) {
      const uint64_t position = *offset + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
    }
    DWORD written = 0;
    if (os::WriteFile(file, bytes.data() + done, chunk, &written, offset ? &at : nullptr) ==
        FALSE) {
      return false;
    }
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    done += written;
  }
  return true;
}

bool WritePieces(HANDLE file, const ContentPieces& pieces) {
  // Small pieces are gathered first: a file cut into many pieces costs few calls.
  constexpr size_t kStagingSize = size_t{1} << 20;
  std::string staging;
  staging.reserve(kStagingSize);
  for (const std::string_view piece : pieces) {
    if (staging.size() + piece.size() > kStagingSize) {
      if (!WriteAt(file, staging, std::nullopt)) return false;
      staging.clear();
    }
    if (piece.size() >= kStagingSize) {
      if (!WriteAt(file, piece, std::nullopt)) return false;
    } else {
      staging.append(piece);
    }
  }
  return WriteAt(file, staging, std::nullopt);
}

size_t TotalSize(const ContentPieces& pieces) {
  size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  return total;
}

bool SameBytes(const ContentPieces& pieces, std::string_view bytes) {
  if (TotalSize(pieces) != bytes.size()) return false;
  size_t position = 0;
  for (const std::string_view piece : pieces) {
    if (bytes.substr(position, piece.size()) != piece) return false;
    position += piece.size();
  }
  return true;
}

bool SetLength(HANDLE file, uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  return os::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE &&
         os::SetEndOfFile(file) != FALSE;
}

// Opens the existing `target` to change it in place so that no other process may open it
// while the handle lives: the recorder's profile functions, which read the whole file,
// change their copy and write it all back, can then neither read a half-made change nor
// write their copy over it. Their writes fail meanwhile, and report that they failed.
// Waits until the handles of others are gone.
HANDLE OpenExclusively(const std::wstring& target, Clock::time_point deadline) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetryUntil(
      deadline,
      [&] {
        handle = os::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return handle != INVALID_HANDLE_VALUE;
      },
      IsSharingError);
  return handle;
}

// Whether another process has `target` open: it cannot be opened sharing nothing.
bool HeldByAnother(const std::wstring& target) {
  Handle file(os::CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return !file.valid() && IsSharingError(GetLastError());
}

// Whether the file open as `file` holds exactly `old`.
bool Holds(HANDLE file, std::string_view old, bool& failed) {
  FileBytes now;
  LARGE_INTEGER size{};
  failed = os::GetFileSizeEx(file, &size) == FALSE ||
           !ReadWhole(file, static_cast<uint64_t>(size.QuadPart), now);
  return !failed && std::string_view(now) == old;
}

// Makes the deleted sections nameless and blank where they lie (see in_place_deletion.h),
// the names first and flushed; names already overwritten are put back when that fails.
bool DeleteInPlace(HANDLE file, std::string_view old, const InPlaceDeletion& plan) {
  std::string bytes;
  size_t done = 0;
  while (done < plan.unname.size()) {
    const ByteOverwrite& overwrite = plan.unname[done];
    plan.BytesOf(overwrite, old, bytes);
    if (!WriteAt(file, bytes, overwrite.offset)) break;
    ++done;
  }
  if (done < plan.unname.size() || os::FlushFileBuffers(file) == FALSE) {
    const DWORD error = GetLastError();
    for (size_t i = std::min(done + 1, plan.unname.size()); i-- > 0;) {
      const ByteOverwrite& overwrite = plan.unname[i];
      WriteAt(file, old.substr(overwrite.offset, overwrite.length), overwrite.offset);
    }
    os::FlushFileBuffers(file);
    SetLastError(error);
    return false;
  }
  bool tidy = true;
  for (const ByteOverwrite& overwrite : plan.blank) {
    plan.BytesOf(overwrite, old, bytes);
    tidy = tidy && WriteAt(file, bytes, overwrite.offset);
  }
  if (tidy && plan.length < old.size()) (void)SetLength(file, plan.length);
  (void)os::FlushFileBuffers(file);
  return true;
}

// Writes `content` over the old content; puts the old content back when that fails.
bool RewriteInPlace(HANDLE file, std::string_view old, const ContentPieces& content) {
  LARGE_INTEGER start{};
  if (os::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != FALSE &&
      WritePieces(file, content) && SetLength(file, TotalSize(content)) &&
      os::FlushFileBuffers(file) != FALSE) {
    return true;
  }
  const DWORD error = GetLastError();
  if (WriteAt(file, old, 0)) {
    SetLength(file, old.size());
    os::FlushFileBuffers(file);
  }
  SetLastError(error);
  return false;
}

// The outcome of one attempt at a change.
enum class Attempt { kDone, kFailed, kFileChanged };

// Changes the file in place: where no new file can take its place.
Attempt ChangeInPlace(const std::wstring& target, std::string_view old,
                      const NewFileContent& content, Clock::time_point deadline) {
  Handle file(OpenExclusively(target, deadline));
  if (!file.valid()) return Attempt::kFailed;
  // The file under this handle is the one to change: it must still hold what the change
  // was computed from.
  bool failed = false;
  if (!Holds(file.get(), old, failed)) return failed ? Attempt::kFailed : Attempt::kFileChanged;
  if (content.inPlace) {
    if (const std::optional<InPlaceDeletion> plan = content.inPlace()) {
      return DeleteInPlace(file.get(), old, *plan) ? Attempt::kDone : Attempt::kFailed;
    }
  }
  return RewriteInPlace(file.get(), old, content.pieces) ? Attempt::kDone : Attempt::kFailed;
}

bool IsNoRoom(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// One attempt: the new content into a new file beside the target, flushed, then a last look
// at the target, then the new file takes its place.
Attempt Replace(const std::wstring& target, const FileContent& current, std::string_view old,
                const NewFileContent& content, Clock::time_point deadline) {
  const bool exists = current.state == FileState::kRead;
  // A file marked read-only is its owner's word: it is not changed.
  if (exists && (current.mode & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Attempt::kFailed;
  }
  // A new file would take only this name: other hard links would keep the old content.
  if (exists && current.links > 1) return ChangeInPlace(target, old, content, deadline);
  std::wstring temporaryName;
  Handle temporary(CreateTemporary(target, temporaryName));
  if (!temporary.valid()) {
    return exists ? ChangeInPlace(target, old, content, deadline) : Attempt::kFailed;
  }
  const auto discard = [&] {
    const DWORD error = GetLastError();
    temporary.Close();
    os::DeleteFileW(temporaryName.c_str());
    SetLastError(error);
  };
  if (!WritePieces(temporary.get(), content.pieces) ||
      os::FlushFileBuffers(temporary.get()) == FALSE || !temporary.Close()) {
    const DWORD error = GetLastError();
    discard();
    // Deleting needs no room where the file lies.
    if (exists && content.inPlace && IsNoRoom(error)) {
      return ChangeInPlace(target, old, content, deadline);
    }
    SetLastError(error);
    return Attempt::kFailed;
  }
  // The attributes that tell how the file is shown and kept go with it; read-only was
  // refused above.
  const DWORD keptAttributes = current.mode & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (exists && keptAttributes != 0 &&
      os::SetFileAttributesW(temporaryName.c_str(), keptAttributes) == FALSE) {
    discard();
    return Attempt::kFailed;
  }
  for (;;) {
    // The last look at the target. Its handle shares everything, so that the recorder's
    // writes do not fail meanwhile (a handle that refused them made half of a busy
    // recorder's writes fail, and a recorder that does not retry loses those): a write
    // that changes the file before the look ends makes it differ, and one that is still
    // open makes the rename below fail. Only a whole write made between the look and the
    // rename, two calls apart, would be overwritten.
    Handle look(exists ? OpenToRead(target, deadline) : INVALID_HANDLE_VALUE);
    if (exists) {
      bool failed = !look.valid();
      if (failed || !Holds(look.get(), old, failed)) {
        const DWORD error = GetLastError();
        discard();
        if (!failed || error == ERROR_FILE_NOT_FOUND) return Attempt::kFileChanged;
        SetLastError(error);
        return Attempt::kFailed;
      }
    }
    // Then the new file takes the target's name in one rename. The rename fails while any
    // other process has the target open (the recorder reading it), so it never lands in the
    // middle of such a read. ReplaceFileW would replace an open file, but Wine's moves the
    // old file away before it moves the new one in, and a recorder that writes in between
    // finds no file and starts one of its own.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (exists ? MOVEFILE_REPLACE_EXISTING : 0);
    look.Close();
    if (os::MoveFileExW(temporaryName.c_str(), target.c_str(), flags) != FALSE) {
      return Attempt::kDone;
    }
    const DWORD error = GetLastError();
    if (!exists && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
      discard();
      return Attempt::kFileChanged;
    }
    // Another process has the target open: tried again, after another look.
    if ((IsSharingError(error) || error == ERROR_ACCESS_DENIED) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // A rename over a file that another process holds open fails as denied: said as what
    // it is, the file in use, when the file cannot be opened beside that process.
    SetLastError(error == ERROR_ACCESS_DENIED && exists && HeldByAnother(target)
                     ? ERROR_SHARING_VIOLATION
                     : error);
    discard();
    return Attempt::kFailed;
  }
}

}  // namespace

FileIdentity ProfileFileIdentity(const std::string& path) {
  const std::optional<std::wstring> wide = Wide(path);
  return wide ? IdentityAt(*wide) : FileIdentity{};
}

FileContent ReadProfileFile(const std::string& path, const std::string_view* known) {
  const std::optional<std::wstring> wide = Wide(path);
  if (!wide) {
    FileContent unreadable;
    unreadable.state = FileState::kUnreadable;
    return unreadable;
  }
  FileContent content = ReadFileWithin(*wide, Clock::now() + kSharingWait);
  if (known != nullptr && content.state == FileState::kRead &&
      std::string_view(content.bytes) == *known) {
    content.matchesKnown = true;
    content.bytes = FileBytes();
  }
  return content;
}

std::optional<std::string> AbsoluteProfilePath(const std::string& path) {
  const std::optional<std::wstring> wide = Wide(path);
  if (!wide) return std::nullopt;
  const std::optional<std::wstring> full = FullPath(*wide);
  if (!full) return std::nullopt;
  return Narrow(*full);
}

FolderLock::~FolderLock() { Release(); }

namespace {
// Set by a process that only reads: see KeepStaleTemporaries.
std::atomic<bool> g_keepStaleTemporaries{false};
}  // namespace

void KeepStaleTemporaries(bool keep) noexcept { g_keepStaleTemporaries.store(keep); }

LockOutcome FolderLock::Acquire(const std::string& path, Clock::time_point deadline) {
  Release();
  try {
    const std::optional<std::wstring> wide = Wide(path);
    if (!wide) return LockOutcome::kFailed;
    const std::optional<std::wstring> target = FinalPath(*wide);
    if (!target) return LockOutcome::kFailed;
    const std::optional<std::wstring> name = StoreMutexName(*target);
    const std::optional<std::string> directory = Narrow(DirectoryOf(*wide));
    if (!name || !directory) return LockOutcome::kFailed;
    // Global\ reaches the processes of every session of the machine; a caller without the
    // right to create global objects falls back to its own session's namespace.
    HANDLE mutex = os::CreateMutexW(nullptr, FALSE, (L"Global\\" + *name).c_str());
    if (mutex == nullptr) mutex = os::CreateMutexW(nullptr, FALSE, (L"Local\\" + *name).c_str());
    if (mutex == nullptr) return LockOutcome::kFailed;
    const auto now = Clock::now();
    const DWORD wait = deadline == Clock::time_point::max()
                           ? INFINITE
                           : static_cast<DWORD>(std::min<int64_t>(
                                 std::chrono::ceil<std::chrono::milliseconds>(
                                     std::max(deadline - now, Clock::duration::zero()))
                                     .count(),
                                 INFINITE - 1));
    const DWORD waited = os::WaitForSingleObject(mutex, wait);
    // An abandoned mutex was held by a thread that ended without releasing it: the store
    // is as that holder left it, which can be taken as it is.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      os::CloseHandle(mutex);
      return waited == WAIT_TIMEOUT ? LockOutcome::kTimedOut : LockOutcome::kFailed;
    }
    mutex_ = mutex;
    directory_ = *directory;
    if (!g_keepStaleTemporaries.load()) RemoveStaleTemporaries(*target);
    return LockOutcome::kLocked;
  } catch (...) {
    Release();
    return LockOutcome::kFailed;
  }
}

void FolderLock::Release() noexcept {
  if (mutex_ != nullptr) {
    os::ReleaseMutex(static_cast<HANDLE>(mutex_));
    os::CloseHandle(static_cast<HANDLE>(mutex_));
    mutex_ = nullptr;
  }
  directory_.clear();
}

// Windows has no fork.
void FolderLock::ForsakeInForkedChild() noexcept {}

bool AppendToProfileFile(const std::string& path, std::string_view bytes) {
  const std::optional<std::wstring> wide = Wide(path);
  if (!wide) return false;
  Handle file(os::CreateFileW(wide->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  const bool done = WriteAt(file.get(), bytes, std::nullopt);
  const DWORD error = GetLastError();
  if (!file.Close() || !done) {
    if (!done) SetLastError(error);
    return false;
  }
  return true;
}

void RemoveStaleTemporariesOf(const std::string& path) {
  const std::optional<std::wstring> wide = Wide(path);
  if (wide && !g_keepStaleTemporaries.load()) RemoveStaleTemporaries(*wide);
}

bool UpdateProfileFile(const std::string& path, const ProfileFileChange& change,
                       const std::string_view* known, const FolderLock* held) {
  const std::optional<std::wstring> wide = Wide(path);
  if (!wide) return false;
  const std::optional<std::wstring> final = FinalPath(*wide);
  if (!final) return false;
  const std::wstring& target = *final;
  const std::optional<std::string> directory = Narrow(DirectoryOf(*wide));
  FolderLock own;
  if ((held == nullptr || !directory || !held->Holds(*directory)) &&
      own.Acquire(path, Clock::time_point::max()) != LockOutcome::kLocked) {
    return false;
  }
  const auto deadline = Clock::now() + kSharingWait;
  for (;;) {
    FileContent current = ReadFileWithin(target, deadline);
    if (current.state == FileState::kUnreadable) return false;
    // The bytes stay: they are what the new file is compared with before it takes their
    // place. The change only learns that it need not parse them again.
    current.matchesKnown = known != nullptr && current.state == FileState::kRead &&
                           std::string_view(current.bytes) == *known;
    NewFileContent content;
    if (!change(current, content)) return true;
    const std::string_view old(current.bytes);
    if (current.state == FileState::kRead && SameBytes(content.pieces, old)) return true;
    switch (Replace(target, current, old, content, deadline)) {
      case Attempt::kDone:
        return true;
      case Attempt::kFailed:
        return false;
      case Attempt::kFileChanged:
        if (Clock::now() >= deadline) {
          SetLastError(ERROR_SHARING_VIOLATION);
          return false;
        }
        known = nullptr;  // the change is computed again from the file's new content
        break;
    }
  }
}

bool IsAbsoluteProfileName(std::u16string_view name) {
  const auto separator = [](char16_t unit) { return unit == u'\\' || unit == u'/'; };
  if (name.size() >= 2 && separator(name[0]) && separator(name[1])) return true;  // UNC
  return name.size() >= 3 && name[1] == u':' && separator(name[2]) &&
         ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
}

std::string_view ProfileFolderOf(std::string_view path) {
  return path.substr(0, std::min(path.find_last_of("\\/"), path.size()));
}

const bool kWritersMayIgnoreTheLock = true;
uint32_t LastFileError() noexcept { return GetLastError(); }
void ClearFileError() noexcept { SetLastError(0); }
const uint32_t kNoMemoryError = ERROR_NOT_ENOUGH_MEMORY;
const uint32_t kUnknownFileError = ERROR_GEN_FAILURE;

}  // namespace psrl::profile
