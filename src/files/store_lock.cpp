#include "files/store_lock.h"

#include <algorithm>

#include "platform/platform.h"

namespace psrl {
namespace {

std::timed_mutex& ProcessReportMutex() {
  static std::timed_mutex mutex;
  return mutex;
}

}  // namespace

StoreLock::StoreLock(std::chrono::milliseconds wait)
    : deadline_(std::chrono::steady_clock::now() + wait),
      threads_(ProcessReportMutex(), std::defer_lock) {}

StoreLock::~StoreLock() {
  if (storeLocked_) {
    platform::UnlockStore();
  }
}

bool StoreLock::LockThreads() {
  busy_ = !threads_.owns_lock() && !threads_.try_lock_until(deadline_);
  return !busy_;
}

bool StoreLock::LockStore(const std::u16string& store) {
  if (!threads_.owns_lock() || storeLocked_) {
    return storeLocked_;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(
      deadline_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  const platform::StoreLockResult result =
      platform::LockStore(store.c_str(), static_cast<uint32_t>(left.count()));
  storeLocked_ = result == platform::StoreLockResult::kLocked;
  busy_ = result == platform::StoreLockResult::kTimedOut;
  return storeLocked_;
}

}  // namespace psrl
