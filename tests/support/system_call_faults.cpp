#include "support/system_call_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/posix/system_calls.h"

namespace psrl::testing {
namespace {

using profile::FileSystemCalls;
using profile::RealFileSystemCalls;
using profile::ScopedFileSystemCalls;

constexpr size_t kCallKinds = std::size(kAllSystemCalls);
// A run that still reaches its fault after this many points is taken to loop forever.
constexpr int kMaxFailurePoints = 10000;

struct InjectionState {
  std::vector<SystemCallFault> faults;
  std::vector<int> matched;  // matching calls so far, per fault
  std::vector<bool> reached;
  std::array<int, kCallKinds> calls{};
};
InjectionState state;
std::optional<ScopedFileSystemCalls> installed;

enum class Verdict { kPass, kFail, kShorten };

bool EndsWith(const char* path, const std::string& ending) {
  const size_t length = std::strlen(path);
  return length >= ending.size() &&
         ending.compare(0, std::string::npos, path + length - ending.size()) == 0;
}

// Counts the call and says what becomes of it; on kFail, `error` is its errno.
Verdict Strike(SystemCall call, int& error, const char* path = nullptr, int openFlags = 0) {
  ++state.calls[static_cast<size_t>(call)];
  Verdict verdict = Verdict::kPass;
  for (size_t i = 0; i < state.faults.size(); ++i) {
    const SystemCallFault& fault = state.faults[i];
    if (fault.call != call || (openFlags & fault.requiredOpenFlags) != fault.requiredOpenFlags ||
        (!fault.pathEnding.empty() && (path == nullptr || !EndsWith(path, fault.pathEnding)))) {
      continue;
    }
    const int count = ++state.matched[i];
    const bool strikes = count == fault.nth ||
                         (fault.persistence == FaultPersistence::kFromThenOn && count > fault.nth);
    if (!strikes) {
      continue;
    }
    state.reached[i] = true;
    if (!fault.shortTransfer) {
      error = fault.error;
      verdict = Verdict::kFail;
    } else if (verdict == Verdict::kPass) {
      verdict = Verdict::kShorten;
    }
  }
  return verdict;
}

const FileSystemCalls& Real() { return RealFileSystemCalls(); }

template <typename Result>
Result Failed(int error, Result value) {
  errno = error;
  return value;
}

// A call that is not made when it fails.
template <typename RealCall>
auto Faulty(SystemCall call, const char* path, RealCall real) -> decltype(real()) {
  int error = 0;
  if (Strike(call, error, path) == Verdict::kFail) {
    return Failed(error, decltype(real()){-1});
  }
  return real();
}

size_t Shortened(size_t count) { return count > 1 ? count / 2 : count; }

FileSystemCalls FaultyCalls() {
  FileSystemCalls calls = Real();
  calls.open = [](const char* path, int flags, mode_t mode) {
    int error = 0;
    if (Strike(SystemCall::kOpen, error, path, flags) == Verdict::kFail) return Failed(error, -1);
    return Real().open(path, flags, mode);
  };
  // Linux releases the descriptor even when close reports an error.
  calls.close = [](int fd) {
    int error = 0;
    const Verdict verdict = Strike(SystemCall::kClose, error);
    const int result = Real().close(fd);
    return verdict == Verdict::kFail ? Failed(error, -1) : result;
  };
  calls.read = [](int fd, void* buffer, size_t count) -> ssize_t {
    return Faulty(SystemCall::kRead, nullptr, [&] { return Real().read(fd, buffer, count); });
  };
  calls.write = [](int fd, const void* buffer, size_t count) -> ssize_t {
    int error = 0;
    const Verdict verdict = Strike(SystemCall::kWrite, error);
    if (verdict == Verdict::kFail) return Failed<ssize_t>(error, -1);
    return Real().write(fd, buffer, verdict == Verdict::kShorten ? Shortened(count) : count);
  };
  calls.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    int error = 0;
    const Verdict verdict = Strike(SystemCall::kPwrite, error);
    if (verdict == Verdict::kFail) return Failed<ssize_t>(error, -1);
    return Real().pwrite(fd, buffer, verdict == Verdict::kShorten ? Shortened(count) : count,
                         offset);
  };
  calls.fstat = [](int fd, struct stat* info) {
    return Faulty(SystemCall::kFstat, nullptr, [&] { return Real().fstat(fd, info); });
  };
  calls.stat = [](const char* path, struct stat* info) {
    return Faulty(SystemCall::kStat, path, [&] { return Real().stat(path, info); });
  };
  calls.lstat = [](const char* path, struct stat* info) {
    return Faulty(SystemCall::kLstat, path, [&] { return Real().lstat(path, info); });
  };
  calls.readlink = [](const char* path, char* buffer, size_t size) -> ssize_t {
    return Faulty(SystemCall::kReadlink, path, [&] { return Real().readlink(path, buffer, size); });
  };
  calls.getcwd = [](char* buffer, size_t size) -> char* {
    int error = 0;
    if (Strike(SystemCall::kGetcwd, error) == Verdict::kFail) {
      return Failed<char*>(error, nullptr);
    }
    return Real().getcwd(buffer, size);
  };
  calls.fsync = [](int fd) {
    return Faulty(SystemCall::kFsync, nullptr, [&] { return Real().fsync(fd); });
  };
  calls.ftruncate = [](int fd, off_t length) {
    return Faulty(SystemCall::kFtruncate, nullptr, [&] { return Real().ftruncate(fd, length); });
  };
  calls.fchmod = [](int fd, mode_t mode) {
    return Faulty(SystemCall::kFchmod, nullptr, [&] { return Real().fchmod(fd, mode); });
  };
  calls.fchown = [](int fd, uid_t owner, gid_t group) {
    return Faulty(SystemCall::kFchown, nullptr, [&] { return Real().fchown(fd, owner, group); });
  };
  calls.flock = [](int fd, int operation) {
    return Faulty(SystemCall::kFlock, nullptr, [&] { return Real().flock(fd, operation); });
  };
  calls.rename = [](const char* from, const char* to) {
    return Faulty(SystemCall::kRename, from, [&] { return Real().rename(from, to); });
  };
  calls.unlink = [](const char* path) {
    return Faulty(SystemCall::kUnlink, path, [&] { return Real().unlink(path); });
  };
  calls.flistxattr = [](int fd, char* names, size_t size) -> ssize_t {
    return Faulty(SystemCall::kFlistxattr, nullptr,
                  [&] { return Real().flistxattr(fd, names, size); });
  };
  calls.fgetxattr = [](int fd, const char* name, void* value, size_t size) -> ssize_t {
    return Faulty(SystemCall::kFgetxattr, nullptr,
                  [&] { return Real().fgetxattr(fd, name, value, size); });
  };
  calls.fsetxattr = [](int fd, const char* name, const void* value, size_t size, int flags) {
    return Faulty(SystemCall::kFsetxattr, nullptr,
                  [&] { return Real().fsetxattr(fd, name, value, size, flags); });
  };
  calls.fremovexattr = [](int fd, const char* name) {
    return Faulty(SystemCall::kFremovexattr, nullptr,
                  [&] { return Real().fremovexattr(fd, name); });
  };
  calls.opendir = [](const char* path) -> DIR* {
    int error = 0;
    if (Strike(SystemCall::kOpendir, error, path) == Verdict::kFail) {
      return Failed<DIR*>(error, nullptr);
    }
    return Real().opendir(path);
  };
  calls.readdir = [](DIR * directory) -> struct dirent* {
    int error = 0;
    if (Strike(SystemCall::kReaddir, error) == Verdict::kFail) {
      return Failed<struct dirent*>(error, nullptr);
    }
    return Real().readdir(directory);
  };
  // As close, the directory is released even when closedir reports an error.
  calls.closedir = [](DIR* directory) {
    int error = 0;
    const Verdict verdict = Strike(SystemCall::kClosedir, error);
    const int result = Real().closedir(directory);
    return verdict == Verdict::kFail ? Failed(error, -1) : result;
  };
  // pthread_sigmask reports its error as its result, not through errno.
  calls.pthread_sigmask = [](int how, const sigset_t* set, sigset_t* old) {
    int error = 0;
    if (Strike(SystemCall::kPthreadSigmask, error) == Verdict::kFail) return error;
    return Real().pthread_sigmask(how, set, old);
  };
  calls.sigpending = [](sigset_t* set) {
    return Faulty(SystemCall::kSigpending, nullptr, [&] { return Real().sigpending(set); });
  };
  calls.sigtimedwait = [](const sigset_t* set, siginfo_t* info, const struct timespec* timeout) {
    return Faulty(SystemCall::kSigtimedwait, nullptr,
                  [&] { return Real().sigtimedwait(set, info, timeout); });
  };
  return calls;
}

bool CanBeInterrupted(SystemCall call) {
  switch (call) {
    case SystemCall::kOpen:
    case SystemCall::kClose:
    case SystemCall::kRead:
    case SystemCall::kWrite:
    case SystemCall::kPwrite:
    case SystemCall::kFsync:
    case SystemCall::kFtruncate:
    case SystemCall::kFlock:
    case SystemCall::kSigtimedwait:
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* SystemCallName(SystemCall call) {
  static constexpr const char* kNames[] = {
      "open",         "close",       "read",       "write",     "pwrite",
      "fstat",        "stat",        "lstat",      "readlink",  "getcwd",
      "fsync",        "ftruncate",   "fchmod",     "fchown",    "flock",
      "rename",       "unlink",      "flistxattr", "fgetxattr", "fsetxattr",
      "fremovexattr", "opendir",     "readdir",    "closedir",  "pthread_sigmask",
      "sigpending",   "sigtimedwait"};
  static_assert(std::size(kNames) == kCallKinds);
  return kNames[static_cast<size_t>(call)];
}

std::string Describe(const SystemCallFault& fault) {
  std::string text = SystemCallName(fault.call);
  text += fault.shortTransfer ? " short" : std::string(" ") + strerrorname_np(fault.error);
  text += fault.persistence == FaultPersistence::kOnce ? " once" : " from then on";
  return text;
}

std::vector<SystemCallFault> FaultsToInject(SystemCall call) {
  std::vector<SystemCallFault> faults;
  for (const FaultPersistence persistence :
       {FaultPersistence::kOnce, FaultPersistence::kFromThenOn}) {
    for (const int error : {EIO, ENOSPC, EACCES}) {
      faults.push_back({.call = call, .error = error, .persistence = persistence});
    }
    if (call == SystemCall::kWrite || call == SystemCall::kPwrite) {
      faults.push_back({.call = call, .persistence = persistence, .shortTransfer = true});
    }
  }
  // A real call is interrupted now and then, never from then on.
  if (CanBeInterrupted(call)) {
    faults.push_back({.call = call, .error = EINTR});
  }
  return faults;
}

bool IsTransient(const SystemCallFault& fault) {
  if (fault.persistence != FaultPersistence::kOnce) {
    return fault.shortTransfer;
  }
  return fault.shortTransfer || (fault.error == EINTR && fault.call != SystemCall::kClose);
}

ScopedSystemCallFaults::ScopedSystemCallFaults(std::vector<SystemCallFault> faults) {
  const size_t count = faults.size();
  state = {.faults = std::move(faults),
           .matched = std::vector<int>(count, 0),
           .reached = std::vector<bool>(count, false)};
  installed.emplace(FaultyCalls());
}

ScopedSystemCallFaults::~ScopedSystemCallFaults() { installed.reset(); }

bool ScopedSystemCallFaults::Reached(size_t index) const {
  return index < state.reached.size() && state.reached[index];
}

int ScopedSystemCallFaults::CallsOf(SystemCall call) const {
  return state.calls[static_cast<size_t>(call)];
}

int ForEachFailurePoint(SystemCallFault fault,
                        const std::function<bool(const SystemCallFault& fault)>& run) {
  for (int nth = 1; nth <= kMaxFailurePoints; ++nth) {
    fault.nth = nth;
    SCOPED_TRACE(Describe(fault) + " at call " + std::to_string(nth));
    if (!run(fault)) {
      return nth - 1;
    }
    if (::testing::Test::HasFatalFailure()) {
      return nth;
    }
  }
  ADD_FAILURE() << Describe(fault) << ": still reached after " << kMaxFailurePoints << " points";
  return kMaxFailurePoints;
}

void FailurePointTally::Add(const SystemCallFault& fault, int points) {
  byCall_[fault.call].emplace_back(Describe(fault), points);
}

void FailurePointTally::Print(const std::string& title) const {
  std::string text = "Failure points reached, " + title + ":\n";
  for (const auto& [call, faults] : byCall_) {
    int total = 0;
    std::string detail;
    for (const auto& [name, points] : faults) {
      total += points;
      detail += (detail.empty() ? "" : ", ") + name.substr(name.find(' ') + 1) + " " +
                std::to_string(points);
    }
    text += "  " + std::string(SystemCallName(call)) + ": " + std::to_string(total) + " (" +
            detail + ")\n";
    std::string property = "failure_points " + title + " " + SystemCallName(call);
    std::replace(property.begin(), property.end(), ' ', '_');
    ::testing::Test::RecordProperty(property, total);
  }
  std::fputs(text.c_str(), stdout);
}

}  // namespace psrl::testing
