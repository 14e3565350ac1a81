// Failures injected into the system calls of the file layer, in the manner of SQLite's
// test_syscall.c: every row of the platform's call table (platform/system_call_table.h)
// is replaced by a counting call that makes the Nth call of a chosen name fail (once, or
// from then on) with a chosen error, as the OS would report it: errno on Linux, the call's
// failure result and SetLastError on Windows. ForEachFailurePoint moves N from 1 until a
// run no longer reaches it, so that a test covers every point where a call can fail
// without listing them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace psrl::testing {

enum class FaultPersistence {
  kOnce,        // only the Nth matching call fails
  kFromThenOn,  // the Nth and every later matching call fail
};

struct SystemCallFault {
  std::string call{};  // the name of a row of the table: "open", "WriteFile"...
  // The failed call's error: an errno on Linux, a Windows error code on Windows. 0 stands
  // for the platform's input/output error (EIO, ERROR_IO_DEVICE).
  int error = 0;
  FaultPersistence persistence = FaultPersistence::kOnce;
  // For write, pwrite and WriteFile: instead of failing, the call transfers half of its
  // bytes (at least one), as a real write may.
  bool shortTransfer = false;
  // Only opens that ask for all of these count and fail: for open, flags (O_EXCL...); for
  // CreateFileW, access rights (GENERIC_READ...).
  unsigned requiredOpenFlags = 0;
  // For CreateFileW: only opens with this creation disposition (CREATE_NEW...) count and
  // fail; 0 for any.
  unsigned creationDisposition = 0;
  // When set, only calls whose first parameter is a path (open, stat, rename's source,
  // CreateFileW, MoveFileExW's source...) and whose path's last characters are these
  // count and fail.
  std::string pathEnding{};
  int nth = 1;  // counted from 1 among the matching calls
};

// Every call of the platform's table, in its order.
std::vector<std::string> SystemCallsToFail();

// "write ENOSPC from then on", "WriteFile short once"...
std::string Describe(const SystemCallFault& fault);

// The faults worth injecting into `call`. Linux: EIO, ENOSPC and EACCES once and from
// then on, EINTR once where a real call can be interrupted. Windows: ERROR_IO_DEVICE once
// and from then on, and so the errors the layer tells apart after that call
// (ERROR_DISK_FULL after writing, ERROR_ACCESS_DENIED on opening and renaming), and
// ERROR_SHARING_VIOLATION once on the calls another process's handle can refuse; none for
// calls that cannot fail. Both: short transfers for the writes, once and from then on.
std::vector<SystemCallFault> FaultsToInject(std::string_view call);

// Whether a real system may do this to a working file system at any time, so that the
// layer must ride it out as if nothing happened: a short transfer; on Linux an interrupted
// call (except close, whose EINTR leaves the outcome of a write unknown), once; on Windows
// a sharing violation on opening or renaming, once (another process held the file for a
// moment).
bool IsTransient(const SystemCallFault& fault);

// Installs counting, failing calls in every row for its lifetime (with no faults they only
// count) and then puts the platform's calls back. One at a time.
class ScopedSystemCallFaults {
 public:
  explicit ScopedSystemCallFaults(std::vector<SystemCallFault> faults = {});
  ~ScopedSystemCallFaults();
  ScopedSystemCallFaults(const ScopedSystemCallFaults&) = delete;
  ScopedSystemCallFaults& operator=(const ScopedSystemCallFaults&) = delete;

  // Whether faults[index] has struck at least once.
  bool Reached(size_t index = 0) const;
  // Calls of `call` made so far, failed ones included.
  int CallsOf(std::string_view call) const;
};

// Runs `run` with `fault` at its 1st, 2nd, 3rd... matching call, until a run reports
// (by returning false) that it did not reach the fault. Returns how many failure points
// were reached. `run` installs the fault it is given with ScopedSystemCallFaults around
// the code under test, and returns Reached() of it.
int ForEachFailurePoint(SystemCallFault fault,
                        const std::function<bool(const SystemCallFault& fault)>& run);

// The failure points reached per call and fault, printed once per test so that the
// coverage can be quoted, and recorded as a test property.
class FailurePointTally {
 public:
  void Add(const SystemCallFault& fault, int points);
  // One line per call: its total and the points of each fault.
  void Print(const std::string& title) const;

 private:
  std::map<std::string, std::vector<std::pair<std::string, int>>> byCall_;
};

}  // namespace psrl::testing
