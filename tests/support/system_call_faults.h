// Failures injected into the system calls of the Linux profile engine, in the manner of
// SQLite's test_syscall.c: a replacement call table counts the calls of each kind and
// makes the Nth call of a chosen kind fail (once, or from then on) with a chosen errno.
// ForEachFailurePoint moves N from 1 until a run no longer reaches it, so that a test
// covers every point where a call can fail without listing them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace psrl::testing {

// The calls of the engine's replaceable table.
enum class SystemCall {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kPwrite,
  kFstat,
  kStat,
  kLstat,
  kReadlink,
  kGetcwd,
  kFsync,
  kFtruncate,
  kFchmod,
  kFchown,
  kFlock,
  kRename,
  kUnlink,
  kFlistxattr,
  kFgetxattr,
  kFsetxattr,
  kFremovexattr,
  kOpendir,
  kReaddir,
  kClosedir,
  kPthreadSigmask,
  kSigpending,
  kSigtimedwait,
};
inline constexpr SystemCall kAllSystemCalls[] = {
    SystemCall::kOpen,           SystemCall::kClose,      SystemCall::kRead,
    SystemCall::kWrite,          SystemCall::kPwrite,     SystemCall::kFstat,
    SystemCall::kStat,           SystemCall::kLstat,      SystemCall::kReadlink,
    SystemCall::kGetcwd,         SystemCall::kFsync,      SystemCall::kFtruncate,
    SystemCall::kFchmod,         SystemCall::kFchown,     SystemCall::kFlock,
    SystemCall::kRename,         SystemCall::kUnlink,     SystemCall::kFlistxattr,
    SystemCall::kFgetxattr,      SystemCall::kFsetxattr,  SystemCall::kFremovexattr,
    SystemCall::kOpendir,        SystemCall::kReaddir,    SystemCall::kClosedir,
    SystemCall::kPthreadSigmask, SystemCall::kSigpending, SystemCall::kSigtimedwait,
};
const char* SystemCallName(SystemCall call);

enum class FaultPersistence {
  kOnce,        // only the Nth matching call fails
  kFromThenOn,  // the Nth and every later matching call fail
};

struct SystemCallFault {
  SystemCall call = SystemCall::kOpen;
  int error = EIO;  // the failed call's errno
  FaultPersistence persistence = FaultPersistence::kOnce;
  // For write and pwrite: instead of failing, the call transfers half of its bytes (at
  // least one), as a real write may.
  bool shortTransfer = false;
  // For open: only opens whose flags include all of these count and fail.
  int requiredOpenFlags = 0;
  // When set, only calls on a path (open, stat, lstat, readlink, rename's source, unlink,
  // opendir)
  // whose last characters are these count and fail.
  std::string pathEnding{};
  int nth = 1;  // counted from 1 among the matching calls
};

// "write ENOSPC from then on", "pwrite short once"...
std::string Describe(const SystemCallFault& fault);

// The faults worth injecting into `call`: EIO, ENOSPC and EACCES once and from then on,
// EINTR once where a real call can be interrupted, and short transfers for the writes.
std::vector<SystemCallFault> FaultsToInject(SystemCall call);

// Whether a real system may do this to a working file system at any time, so that the
// engine must ride it out as if nothing happened: an interrupted call (except close,
// whose EINTR leaves the outcome of a write unknown) or a short transfer, once.
bool IsTransient(const SystemCallFault& fault);

// Installs a table of counting, failing calls for its lifetime (with no faults it only
// counts) and then restores the table that was active before. One at a time.
class ScopedSystemCallFaults {
 public:
  explicit ScopedSystemCallFaults(std::vector<SystemCallFault> faults = {});
  ~ScopedSystemCallFaults();
  ScopedSystemCallFaults(const ScopedSystemCallFaults&) = delete;
  ScopedSystemCallFaults& operator=(const ScopedSystemCallFaults&) = delete;

  // Whether faults[index] has struck at least once.
  bool Reached(size_t index = 0) const;
  // Calls of `call` made so far, failed ones included.
  int CallsOf(SystemCall call) const;
};

// Runs `run` with `fault` at its 1st, 2nd, 3rd... matching call, until a run reports
// (by returning false) that it did not reach the fault. Returns how many failure points
// were reached. `run` installs the fault it is given with ScopedSystemCallFaults around
// the code under test, and returns Reached() of it.
int ForEachFailurePoint(SystemCallFault fault,
                        const std::function<bool(const SystemCallFault& fault)>& run);

// The failure points reached per call kind and fault, printed once per test so that the
// coverage can be quoted, and recorded as a test property.
class FailurePointTally {
 public:
  void Add(const SystemCallFault& fault, int points);
  // One line per call kind: its total and the points of each fault.
  void Print(const std::string& title) const;

 private:
  std::map<SystemCall, std::vector<std::pair<std::string, int>>> byCall_;
};

}  // namespace psrl::testing
