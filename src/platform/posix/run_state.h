// The Linux platform layer's one piece of shared state: what a run (one report) keeps
// between its calls. Within a run converters stay open, and sessions are tested against
// the liveness snapshot taken when a run begins under the store's lock, or else by one
// probe socket; outside one each service call stands alone. It belongs to one thread at a
// time (see owned_state.h).
#pragma once

#include "platform/owned_state.h"
#include "platform/posix/code_page.h"
#include "platform/posix/named_event.h"

namespace psrl::platform {
namespace posix {

struct RunState {
  unsigned depth = 0;  // nested BeginRun calls count; the outermost EndRun ends the run
  CodePageConverters converters;
  EventProbe probe;
  // Taken when a run begins under the store's lock; forgotten when the run ends or the
  // lock is let go or taken anew.
  LivenessSnapshot liveness;

  bool inRun() const { return depth > 0; }
  // Whether the state still holds anything of a run.
  bool idle() const { return depth == 0; }
};

using SharedRunState = OwnedState<RunState>;

// The process's shared state; in the child of a fork it starts over empty.
SharedRunState& TheSharedRunState();

}  // namespace posix

// What the services shared by both platforms see of this one.
using posix::RunState;

template <typename Body, typename Failure>
auto Guarded(Body&& body, Failure&& failure, Claim claim = Claim::kIfOwned) noexcept
    -> decltype(failure()) {
  return GuardedBy(posix::TheSharedRunState(), std::forward<Body>(body),
                   std::forward<Failure>(failure), claim);
}

}  // namespace psrl::platform
