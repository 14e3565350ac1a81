// How a wait for an exclusive lock within a bound ended: one answer for every lock of the
// library (the store's, a profile file's).
#pragma once

namespace psrl::platform {

enum class LockOutcome { kLocked, kTimedOut, kFailed };

}  // namespace psrl::platform
