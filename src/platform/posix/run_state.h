// The Linux platform layer's one piece of shared state: what a run (one report) keeps
// between its calls. Within a run profile files are parsed once, converters stay open, and
// sessions are tested against the liveness snapshot taken when a run begins under the
// store's lock, or else by one probe socket; outside one each service call stands alone.
//
// The shared state belongs to one thread at a time: the thread that locked the store or
// began a run owns it until it has ended both. Every other thread's calls stand alone on
// a state of their own, so a call never waits for another thread's run (a host's threads
// each keep their own bound on the wait for the store), and never sees its cached files
// or deferred changes.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/posix/code_page.h"
#include "platform/posix/named_event.h"
#include "profile_engine/profile_engine.h"

namespace psrl::platform::posix {

struct RunState {
  unsigned depth = 0;  // nested BeginRun calls count; the outermost EndRun ends the run
  profile::ProfileEngine profiles;
  CodePageConverters converters;
  EventProbe probe;
  // Taken when a run begins while the store's lock is held; forgotten when the run ends
  // or the lock is let go or taken anew.
  LivenessSnapshot liveness;

  bool inRun() const { return depth > 0; }
  // Whether the state still holds anything of a run or a lock.
  bool idle() const { return depth == 0 && !profiles.HoldsFolderLock(); }
};

// How a service uses the shared state.
enum class Claim {
  kIfOwned,  // the calling thread's own state if it owns it, else a state of its own
  kOwn,      // the shared state, taken when no thread owns it, else fails
};

class SharedRunState {
 public:
  SharedRunState() = default;
  ~SharedRunState();
  SharedRunState(const SharedRunState&) = delete;
  SharedRunState& operator=(const SharedRunState&) = delete;
  // Runs `use(state)` on the state that `claim` gives the calling thread; nullptr when
  // kOwn could not be had. Gives the state up again once it is idle.
  template <typename Use>
  auto With(Claim claim, Use&& use) -> decltype(use(std::declval<RunState*>())) {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id nobody;
    if (owner_.load(std::memory_order_acquire) != self &&
        !(claim == Claim::kOwn && owner_.compare_exchange_strong(nobody, self))) {
      if (claim == Claim::kOwn) {
        return use(nullptr);
      }
      RunState alone;
      return use(&alone);
    }
    const std::lock_guard lock(mutex_);
    struct GiveUpWhenIdle {
      SharedRunState& shared;
      ~GiveUpWhenIdle() {
        if (shared.state_ == nullptr || shared.state_->idle()) {
          shared.owner_.store(std::thread::id(), std::memory_order_release);
        }
      }
    } giveUp{*this};
    if (state_ == nullptr) {
      state_ = new RunState;  // NOLINT(cppcoreguidelines-owning-memory)
    }
    return use(state_);
  }

  // In the child of a fork, where the thread that owned the state is gone with whatever it
  // was doing: closes the descriptors the state held (without unlocking, which would let
  // go of the parent's lock) and starts over with an empty state. The old one is left as
  // it lay, since it may be half-changed.
  void AbandonInForkedChild() noexcept;

 private:
  std::atomic<std::thread::id> owner_{};
  std::mutex mutex_;
  // Made at first use, and anew in a forked child; owned (a plain pointer, so that the
  // child can let go of the old one without touching it).
  RunState* state_ = nullptr;
};

SharedRunState& TheSharedRunState();

// The guard of every platform service: runs `body(state)` with the state `claim` gives the
// calling thread, and turns any exception (std::bad_alloc, a failing lock) into the
// service's failure value, `failure()`, which must not throw; so does a kOwn that could not
// be had.
template <typename Body, typename Failure>
auto Guarded(Body&& body, Failure&& failure, Claim claim = Claim::kIfOwned) noexcept
    -> decltype(failure()) {
  try {
    return TheSharedRunState().With(claim, [&](RunState* state) -> decltype(failure()) {
      if (state == nullptr) return failure();
      return body(*state);
    });
  } catch (...) {
    return failure();
  }
}

}  // namespace psrl::platform::posix
