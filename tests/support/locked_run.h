// Runs of the profile engine under the store lock of a file's folder, as a report holds
// it: the only way the engine reads or changes files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "files/profile_functions.h"

namespace psrl::testing {

// The store lock of the folder of `file`, held from construction until Release. While a
// lock of this thread is held, the locks made meanwhile lock nothing more: their runs go
// under the one held (so that a test can hold the lock outside the scope of injected
// faults, and the calls inside it each make a run of their own).
class HeldFolderLock {
 public:
  explicit HeldFolderLock(const std::u16string& file) : locks_(Depth()++ == 0) {
    if (locks_) {
      EXPECT_EQ(files::LockStore(file.c_str(), 5000), platform::LockOutcome::kLocked);
    }
  }
  ~HeldFolderLock() { Release(); }
  HeldFolderLock(const HeldFolderLock&) = delete;
  HeldFolderLock& operator=(const HeldFolderLock&) = delete;

  void Release() {
    if (!held_) {
      return;
    }
    held_ = false;
    if (locks_) {
      files::UnlockStore();
    }
    --Depth();
  }

 private:
  static unsigned& Depth() {
    thread_local unsigned depth = 0;
    return depth;
  }

  bool locks_;
  bool held_ = true;
};

// A run under the store lock of the folder of `file` (or under the lock this thread holds
// already).
class LockedRun {
 public:
  explicit LockedRun(const std::u16string& file) : lock_(file) { files::BeginRun(); }
  ~LockedRun() { End(); }
  LockedRun(const LockedRun&) = delete;
  LockedRun& operator=(const LockedRun&) = delete;

  // Ends the run, which makes its changes, then lets go of the lock. Returns what EndRun
  // returned (0 for a run nested in another, or one ended already).
  uint32_t End() {
    if (!open_) {
      return 0;
    }
    open_ = false;
    const uint32_t error = files::EndRun();
    lock_.Release();
    return error;
  }

 private:
  HeldFolderLock lock_;
  bool open_ = true;
};

// `call()` in a run of its own under the lock of the folder of `file`, as a call on its
// own is made: its changes are in the file when this returns.
template <typename Call>
auto InLockedRun(const std::u16string& file, Call&& call) {
  const LockedRun run(file);
  return std::forward<Call>(call)();
}

// A change `call()` made on its own as InLockedRun makes it: true when it reports success
// and the end of its run made it.
template <typename Call>
bool ChangeInLockedRun(const std::u16string& file, Call&& call) {
  LockedRun run(file);
  const bool accepted = std::forward<Call>(call)();
  return run.End() == 0 && accepted;
}

}  // namespace psrl::testing
