// One report at a time: a report, and every change of the store made with the library's
// code, holds the store exclusively, across threads and processes, from before it lists
// the sections until its changes are in the file. Without it two callers would deliver the
// same sessions twice, and a section removed by one between the other's listing and its
// reads would come back as a line of defaults.
//
// The wait is bounded (kStoreLockWait): a holder that is stuck, or a folder lock taken by
// hand, must not freeze the host. A report that cannot get the lock in time delivers
// nothing and changes nothing; its sessions wait for the next call.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace psrl {

// Long enough to outlast any cooperating holder (a recorder's write takes milliseconds, a
// report of 100,000 sessions well under a second on Linux and a few on Windows), short
// enough that a host calling from its UI thread stays responsive.
inline constexpr std::chrono::milliseconds kStoreLockWait{5000};

// How long a writer of sessions waits for the store: a report of a large store may hold it
// for longer than kStoreLockWait, and a session refused for that would be lost. The bound
// only keeps a writer from waiting for ever on a holder that is stuck.
inline constexpr std::chrono::milliseconds kWriterLockWait{10 * 60 * 1000};

class StoreLock {
 public:
  // Starts the wait: every step below shares the one bound.
  explicit StoreLock(std::chrono::milliseconds wait = kStoreLockWait);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Excludes the process's other threads. False when the wait ran out.
  bool LockThreads();
  // Then, with the threads excluded, the store `store` against other processes, waiting
  // `within` at most when given (and never past the bound). Its deletions are recorded
  // beside it (DeliveredRecordPathOf), and copies of delivered sessions that come back are
  // left out and deleted. False when the wait ran out (busy() then tells; the step may be
  // tried again) or the store cannot be locked.
  bool LockStore(const std::u16string& store,
                 std::optional<std::chrono::milliseconds> within = std::nullopt);
  // Whether the last step failed because the wait ran out.
  bool busy() const { return busy_; }
  // Whether the store is locked: the engine's runs may then read and change its folder.
  bool locked() const { return storeLocked_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  bool threadsLocked_ = false;
  bool storeLocked_ = false;
  bool busy_ = false;
};

}  // namespace psrl
