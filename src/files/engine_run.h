// The process's profile engine and what a run (one report) keeps in it between calls. It
// belongs to one thread at a time (see platform/owned_state.h).
#pragma once

#include <utility>

#include "platform/owned_state.h"
#include "profile_engine/profile_engine.h"

namespace psrl::files {

struct EngineRun {
  unsigned depth = 0;  // nested BeginRun calls count; the outermost EndRun ends the run
  profile::ProfileEngine engine;

  bool inRun() const { return depth > 0; }
  // Whether the state still holds anything of a run or a lock.
  bool idle() const { return depth == 0 && !engine.HoldsFolderLock(); }
};

// The process's engine; in the child of a fork it starts over empty.
platform::OwnedState<EngineRun>& TheEngineRun();

// Runs `body(run)` on the engine that `claim` gives the calling thread; any exception, or
// a kOwn that could not be had, gives `failure()`.
template <typename Body, typename Failure>
auto WithEngine(Body&& body, Failure&& failure,
                platform::Claim claim = platform::Claim::kIfOwned) noexcept -> decltype(failure()) {
  return platform::GuardedBy(TheEngineRun(), std::forward<Body>(body),
                             std::forward<Failure>(failure), claim);
}

}  // namespace psrl::files
