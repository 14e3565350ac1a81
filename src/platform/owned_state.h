// A platform layer's state for one report at a time (its run), owned by one thread.
//
// The shared state belongs to one thread at a time: the thread that locked the store or
// began a run owns it until it has ended both. Every other thread's calls stand alone on
// a state of their own, so a call never waits for another thread's run (a host's threads
// each keep their own bound on the wait for the store), and never sees its cached files
// or deferred changes.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace psrl::platform {

// How a service uses the shared state.
enum class Claim {
  kIfOwned,  // the calling thread's own state if it owns it, else a state of its own
  kOwn,      // the shared state, taken when no thread owns it, else fails
};

// `State` has `bool idle() const`: true once it holds nothing of a run or a lock.
template <typename State>
class OwnedState {
 public:
  OwnedState() = default;
  ~OwnedState() { delete state_; }
  OwnedState(const OwnedState&) = delete;
  OwnedState& operator=(const OwnedState&) = delete;

  // Runs `use(state)` on the state that `claim` gives the calling thread; nullptr when
  // kOwn could not be had. Gives the state up again once it is idle.
  template <typename Use>
  auto With(Claim claim, Use&& use) -> decltype(use(std::declval<State*>())) {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id nobody;
    if (owner_.load(std::memory_order_acquire) != self &&
        !(claim == Claim::kOwn && owner_.compare_exchange_strong(nobody, self))) {
      if (claim == Claim::kOwn) {
        return use(nullptr);
      }
      State alone;
      return use(&alone);
    }
    const std::lock_guard lock(mutex_);
    struct GiveUpWhenIdle {
      OwnedState& shared;
      ~GiveUpWhenIdle() {
        if (shared.state_ == nullptr || shared.state_->idle()) {
          shared.owner_.store(std::thread::id(), std::memory_order_release);
        }
      }
    } giveUp{*this};
    if (state_ == nullptr) {
      state_ = new State;  // NOLINT(cppcoreguidelines-owning-memory)
    }
    return use(state_);
  }

  // In the child of a fork, where the thread that owned the state is gone with whatever it
  // was doing: `release(state)` closes what the state held (without unlocking, which would
  // let go of the parent's lock), and the state starts over empty. The old one is left as
  // it lay, since it may be half-changed.
  void AbandonInForkedChild(void (*release)(State& state) noexcept) noexcept {
    if (state_ != nullptr) {
      release(*state_);
      state_ = nullptr;
    }
    new (&mutex_) std::mutex;  // it may have been held by a thread the child does not have
    owner_.store(std::thread::id());
  }

 private:
  std::atomic<std::thread::id> owner_{};
  std::mutex mutex_;
  // Made at first use, and anew in a forked child; owned (a plain pointer, so that the
  // child can let go of the old one without touching it).
  State* state_ = nullptr;
};

// The guard of every platform service: runs `body(state)` with the state `claim` gives the
// calling thread, and turns any exception (std::bad_alloc, a failing lock) into the
// service's failure value, `failure()`, which must not throw; so does a kOwn that could not
// be had.
template <typename State, typename Body, typename Failure>
auto GuardedBy(OwnedState<State>& shared, Body&& body, Failure&& failure, Claim claim) noexcept
    -> decltype(failure()) {
  try {
    return shared.With(claim, [&](State* state) -> decltype(failure()) {
      if (state == nullptr) return failure();
      return body(*state);
    });
  } catch (...) {
    return failure();
  }
}

}  // namespace psrl::platform
