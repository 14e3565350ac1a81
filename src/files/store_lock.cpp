#include "files/store_lock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include "files/file_locations.h"
#include "files/profile_functions.h"
#include "platform/made_at_load.h"
#include "platform/platform.h"

namespace psrl {
namespace {

// The process's turn to work on stores: taken by one StoreLock at a time. A flag under a
// mutex and a condition rather than a timed mutex, whose timed wait ThreadSanitizer does
// not see.
class ProcessTurn {
 public:
  bool Take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!released_.wait_until(lock, deadline, [this] { return !taken_; })) {
      return false;
    }
    taken_ = true;
    return true;
  }
  // In a forked child: the thread that had the turn is gone.
  void Reset() noexcept {
    new (&mutex_) std::mutex;
    new (&released_) std::condition_variable;
    taken_ = false;
  }
  void Give() {
    {
      const std::lock_guard lock(mutex_);
      taken_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool taken_ = false;
};

ProcessTurn& TheProcessTurn() {
  static ProcessTurn turn;
  static const bool resetInChild = [] {
    platform::CallInForkedChild([]() noexcept { TheProcessTurn().Reset(); });
    return true;
  }();
  (void)resetInChild;
  return turn;
}

const platform::MadeAtLoad kProcessTurnMadeAtLoad(TheProcessTurn);

}  // namespace

StoreLock::StoreLock(std::chrono::milliseconds wait)
    : deadline_(std::chrono::steady_clock::now() + wait) {}

StoreLock::~StoreLock() {
  if (storeLocked_) {
    files::UnlockStore();
  }
  if (threadsLocked_) {
    TheProcessTurn().Give();
  }
}

bool StoreLock::LockThreads() {
  if (!threadsLocked_) {
    threadsLocked_ = TheProcessTurn().Take(deadline_);
  }
  busy_ = !threadsLocked_;
  return threadsLocked_;
}

bool StoreLock::LockStore(const std::u16string& store,
                          std::optional<std::chrono::milliseconds> within) {
  if (!threadsLocked_ || storeLocked_) {
    return storeLocked_;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(
      deadline_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  if (within) {
    left = std::min(left, *within);
  }
  const platform::LockOutcome result = files::LockStore(
      store.c_str(), static_cast<uint32_t>(left.count()), DeliveredRecordPathOf(store).c_str());
  storeLocked_ = result == platform::LockOutcome::kLocked;
  busy_ = result == platform::LockOutcome::kTimedOut;
  return storeLocked_;
}

}  // namespace psrl
