/*
 * Keeps the process's one run state and has a forked child abandon its inherited copy.
 */
#include "platform/posix/run_state.h"

#include <pthread.h>
#include <unistd.h>

#include "platform/made_at_load.h"

namespace psrl::platform::posix {
namespace {

void CloseHandlesOf(RunState& state) noexcept {
  // Closes only the child's copy of the descriptor; the parent's stays open.
  if (state.probe.descriptor() >= 0) close(state.probe.descriptor());
}

void AbandonSharedRunState() noexcept { TheSharedRunState().AbandonInForkedChild(CloseHandlesOf); }

}  // namespace

SharedRunState& TheSharedRunState() {
  static SharedRunState shared;
  // A static initializer runs once, so repeated calls don't stack up fork handlers.
  static const bool registered = pthread_atfork(nullptr, nullptr, AbandonSharedRunState) == 0;
  (void)registered;
  return shared;
}

namespace {
const MadeAtLoad kRunStateMadeAtLoad(TheSharedRunState);
}  // namespace

}  // namespace psrl::platform::posix
