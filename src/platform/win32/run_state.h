// The Windows platform layer's one piece of shared state: the profile engine of a run (one
// report), which parses the store once and makes its changes at the run's end; outside a
// run each service call stands alone. It belongs to one thread at a time (see
// owned_state.h).
#pragma once

#include "platform/owned_state.h"
#include "profile_engine/profile_engine.h"

namespace psrl::platform {
namespace win32 {

struct RunState {
  unsigned depth = 0;  // nested BeginRun calls count; the outermost EndRun ends the run
  profile::ProfileEngine profiles;

  bool inRun() const { return depth > 0; }
  // Whether the state still holds anything of a run or a lock.
  bool idle() const { return depth == 0 && !profiles.HoldsFolderLock(); }
};

using SharedRunState = OwnedState<RunState>;

SharedRunState& TheSharedRunState();

}  // namespace win32

// What the services shared by both platforms see of this one.
using win32::RunState;

template <typename Body, typename Failure>
auto Guarded(Body&& body, Failure&& failure, Claim claim = Claim::kIfOwned) noexcept
    -> decltype(failure()) {
  return GuardedBy(win32::TheSharedRunState(), std::forward<Body>(body),
                   std::forward<Failure>(failure), claim);
}

}  // namespace psrl::platform
