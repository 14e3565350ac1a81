// A host that forks while one of its threads is inside a call: the child's own calls work
// (or give up within their bound), and the child never holds the store for its parent or
// for other hosts.
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "files/profile_functions.h"
#include "platform/platform.h"
#include "platform/posix/fork_exclusion.h"
#include "support/deployed_library.h"
#include "support/temp_folder.h"

namespace psrl::testing {
namespace {

using namespace std::chrono_literals;

// Enough sessions that a call lasts long enough for the fork to land inside it.
std::string LargeStore(int sessions) {
  std::string bytes;
  for (int i = 0; i < sessions; ++i) {
    const std::string number = std::to_string(i);
    bytes.append("[s").append(number).append("]\nUserID=1\nGameFullPath=/g/");
    bytes.append(number).append("\nGamingTime=1\n");
  }
  return bytes;
}

// The child: calls once (a hang ends it by SIGALRM), says so, waits for the word, and
// calls again: that call must deliver the session "late" that the parent wrote meanwhile.
[[noreturn]] void ChildCallsTwice(GetPSRFunction getPsr, int toParent, int fromParent) {
  alarm(30);
  char buffer[256];
  int32_t written = 0;
  getPsr(buffer, sizeof buffer, &written, 65001, 0);
  const char called = 'c';
  if (write(toParent, &called, 1) != 1) _exit(2);
  char go = 0;
  if (read(fromParent, &go, 1) != 1) _exit(3);
  getPsr(buffer, sizeof buffer, &written, 65001, 0);
  _exit(std::string_view(buffer, static_cast<size_t>(written)).find("/g/late") !=
                std::string_view::npos
            ? 0
            : 4);
}

// AddressSanitizer's allocator (of this toolchain) is not reset in a forked child: a fork
// while another thread allocates can leave the child waiting for it for ever.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kForkSafeAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kForkSafeAllocator = false;
#else
constexpr bool kForkSafeAllocator = true;
#endif
#else
constexpr bool kForkSafeAllocator = true;
#endif

TEST(ForkTest, AChildForkedDuringACallCallsAndHoldsNoLock) {
  if (!kForkSafeAllocator) {
    GTEST_SKIP() << "the sanitizer's allocator cannot be used in a child forked mid-allocation";
  }
  // A child that died makes the parent's write to it fail, and the test say so, instead of
  // ending the whole test program by SIGPIPE.
  struct IgnoredBrokenPipes {
    struct sigaction previous {};
    IgnoredBrokenPipes() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &ignore, &previous);
    }
    ~IgnoredBrokenPipes() { sigaction(SIGPIPE, &previous, nullptr); }
    IgnoredBrokenPipes(const IgnoredBrokenPipes&) = delete;
    IgnoredBrokenPipes& operator=(const IgnoredBrokenPipes&) = delete;
  } const ignoredBrokenPipes;
  TempFolder folder;
  const LoadedLibrary library(folder.path(), kLibraryFileName);
  const std::u16string store = ToU16(folder / "plg.dat");
  for (const auto delay : {0ms, 2ms, 10ms, 40ms}) {
    SCOPED_TRACE("forked " + std::to_string(delay.count()) + " ms into the call");
    WriteFileBytes(folder / "plg.dat", LargeStore(100000));
    std::thread caller([&] { CallWithGuard(library.getPsr(), {.bufferSize = 1 << 23}); });
    std::this_thread::sleep_for(delay);
    int toParent[2];
    int fromParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(fromParent), 0);
    const pid_t child = fork();
    if (child == 0) {
      ChildCallsTwice(library.getPsr(), toParent[1], fromParent[0]);
    }
    close(toParent[1]);
    close(fromParent[0]);
    caller.join();
    char called = 0;
    EXPECT_EQ(read(toParent[0], &called, 1), 1) << "the child's call did not return";
    // The child lives on: the store is free all the same.
    EXPECT_EQ(files::LockStore(store.c_str(), 1000), platform::LockOutcome::kLocked);
    files::UnlockStore();
    // A new session each time: the same one again would be a copy of one delivered.
    WriteFileBytes(folder / "plg.dat",
                   "[late" + std::to_string(delay.count()) + "]\nGameFullPath=/g/late\n");
    const char go = 'g';
    EXPECT_EQ(write(fromParent[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << " (exit 4: the child's later call delivered nothing)";
    close(toParent[0]);
    close(fromParent[1]);
  }
}

// glibc leaves the loader's list locked in a child forked while another thread walked it,
// and the child's own walk then waits for ever. A fork that lands on a walk of the library
// waits for it instead: the child looks its modules up at once.
TEST(ForkTest, AForkWaitsUntilTheLibraryHasWalkedTheLoadedModules) {
  if (!kForkSafeAllocator) {
    GTEST_SKIP() << "the sanitizer's allocator cannot be used in a child forked mid-allocation";
  }
  std::atomic<bool> walking = false;
  std::thread walker([&walking] {
    platform::posix::ApartFromFork([&walking] {
      return dl_iterate_phdr(
          [](dl_phdr_info* /*info*/, size_t /*size*/, void* data) {
            auto* flag = static_cast<std::atomic<bool>*>(data);
            if (!flag->exchange(true)) std::this_thread::sleep_for(200ms);
            return 0;
          },
          &walking);
    });
  });
  while (!walking) std::this_thread::yield();
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    (void)platform::FindLoadedModule("no-such-module.so");
    _exit(0);
  }
  walker.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (killed by the alarm: the child's lookup hung)";
}

}  // namespace
}  // namespace psrl::testing
