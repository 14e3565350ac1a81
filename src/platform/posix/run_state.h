// The Linux platform layer's one piece of shared state: what a run (one report) keeps
// between its calls, behind one lock with one depth counter. Within a run profile files
// are parsed once, converters stay open, and sessions are tested against the liveness
// snapshot taken when a run begins under the store's lock, or else by one probe socket;
// outside one each service call stands alone.
#pragma once

#include <mutex>

#include "platform/posix/code_page.h"
#include "platform/posix/named_event.h"
#include "profile_engine/profile_engine.h"

namespace psrl::platform::posix {

struct RunState {
  std::mutex mutex;
  unsigned depth = 0;  // nested BeginRun calls count; the outermost EndRun ends the run
  profile::ProfileEngine profiles;
  CodePageConverters converters;
  EventProbe probe;
  // Taken when a run begins while the store's lock is held; forgotten when the run ends
  // or the lock is let go or taken anew.
  LivenessSnapshot liveness;

  bool inRun() const { return depth > 0; }
};

RunState& TheRunState();

// The guard of every platform service: runs `body` with the run state under its lock,
// and turns any exception (std::bad_alloc, a failing lock) into the service's failure
// value, `failure()`, which must not throw.
template <typename Body, typename Failure>
auto Guarded(Body&& body, Failure&& failure) noexcept -> decltype(failure()) {
  try {
    RunState& state = TheRunState();
    const std::lock_guard lock(state.mutex);
    return body(state);
  } catch (...) {
    return failure();
  }
}

}  // namespace psrl::platform::posix
