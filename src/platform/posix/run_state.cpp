#include "platform/posix/run_state.h"

#include <pthread.h>
#include <unistd.h>

namespace psrl::platform::posix {
namespace {

void CloseHandlesOf(RunState& state) noexcept {
  if (state.probe.descriptor() >= 0) close(state.probe.descriptor());
}

void AbandonSharedRunState() noexcept { TheSharedRunState().AbandonInForkedChild(CloseHandlesOf); }

}  // namespace

SharedRunState& TheSharedRunState() {
  static SharedRunState shared;
  static const bool registered = pthread_atfork(nullptr, nullptr, AbandonSharedRunState) == 0;
  (void)registered;
  return shared;
}

namespace {
// Made when the library is loaded rather than by its first call: a fork that lands while
// another thread is inside the first call's initialisation of it would leave the child
// waiting for ever on that initialisation's guard.
[[maybe_unused]] const SharedRunState& g_madeAtLoad = TheSharedRunState();
}  // namespace

}  // namespace psrl::platform::posix
