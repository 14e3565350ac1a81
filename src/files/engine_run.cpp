// The engine's run and the store's lock: the engine keeps the run's files and changes and
// holds the lock; the platform keeps what it opens for a run beside it.
#include "files/engine_run.h"

#include <chrono>

#include "files/profile_functions.h"
#include "platform/made_at_load.h"
#include "platform/platform.h"

namespace psrl::files {
namespace {

// In the child of a fork the thread that had the engine is gone: the lock's handles are
// closed there without letting go of the lock, which the parent still holds.
void AbandonInForkedChild() noexcept {
  TheEngineRun().AbandonInForkedChild(
      [](EngineRun& run) noexcept { run.engine.ForsakeFolderLock(); });
}

}  // namespace

platform::OwnedState<EngineRun>& TheEngineRun() {
  static platform::OwnedState<EngineRun> shared;
  static const bool registered = [] {
    platform::CallInForkedChild(AbandonInForkedChild);
    return true;
  }();
  (void)registered;
  return shared;
}

namespace {
const platform::MadeAtLoad kEngineRunMadeAtLoad(TheEngineRun);
}  // namespace

LockOutcome LockStore(const char16_t* store, uint32_t waitMilliseconds,
                      const char16_t* deliveredRecord) {
  if (store == nullptr) {
    return LockOutcome::kFailed;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  return WithEngine(
      [&](EngineRun& run) {
        // What the platform learnt of the store's sessions before this lock says nothing
        // about the store under it.
        platform::ForgetLiveSessions();
        const LockOutcome outcome = run.engine.LockFolderOf(store, deadline);
        if (outcome == LockOutcome::kLocked && deliveredRecord != nullptr) {
          run.engine.RecordDeletionsOf(store, deliveredRecord);
        }
        return outcome;
      },
      // Another thread's lock or run holds the engine: one holder per process.
      [] { return LockOutcome::kFailed; }, platform::Claim::kOwn);
}

void UnlockStore() noexcept {
  WithEngine(
      [](EngineRun& run) {
        platform::ForgetLiveSessions();
        run.engine.UnlockFolder();
        return true;
      },
      [] { return false; });
}

void BeginRun() {
  WithEngine(
      [](EngineRun& run) {
        if (run.depth++ == 0) {
          run.engine.BeginRun();
          platform::BeginRun(run.engine.HoldsFolderLock());
        }
        return true;
      },
      // Without a run (also while another thread has one) the calls read and change
      // nothing.
      [] { return false; }, platform::Claim::kOwn);
}

uint32_t EndRun(bool apply) noexcept {
  return WithEngine(
      [apply](EngineRun& run) {
        if (run.depth == 0 || --run.depth > 0) {
          return 0U;
        }
        platform::EndRun();
        return static_cast<uint32_t>(run.engine.EndRun(apply));
      },
      [] { return 0U; });
}

}  // namespace psrl::files
