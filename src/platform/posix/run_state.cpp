#include "platform/posix/run_state.h"

#include <pthread.h>
#include <unistd.h>

#include <new>

namespace psrl::platform::posix {
namespace {

void AbandonSharedRunState() noexcept { TheSharedRunState().AbandonInForkedChild(); }

}  // namespace

void SharedRunState::AbandonInForkedChild() noexcept {
  if (state_ != nullptr) {
    for (const int descriptor : {state_->profiles.LockDescriptor(), state_->probe.descriptor()}) {
      if (descriptor >= 0) close(descriptor);
    }
    state_ = nullptr;
  }
  new (&mutex_) std::mutex;  // it may have been held by a thread the child does not have
  owner_.store(std::thread::id());
}

SharedRunState::~SharedRunState() { delete state_; }

SharedRunState& TheSharedRunState() {
  static SharedRunState shared;
  static const bool registered = pthread_atfork(nullptr, nullptr, AbandonSharedRunState) == 0;
  (void)registered;
  return shared;
}

}  // namespace psrl::platform::posix
