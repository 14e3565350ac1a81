#include "platform/posix/fork_exclusion.h"

#include <pthread.h>

namespace psrl::platform::posix {
namespace {

// Statically initialised: usable before anything of the library has run, and with no
// guard of its own that a fork could leave taken.
pthread_mutex_t g_exclusion = PTHREAD_MUTEX_INITIALIZER;
// glibc's pthread_once starts over in a child forked while another thread ran it.
pthread_once_t g_handlersRegistered = PTHREAD_ONCE_INIT;

void TakeBeforeFork() { pthread_mutex_lock(&g_exclusion); }
// In the child only the forking thread lives on, and it is the one that took the mutex.
void ReleaseAfterFork() { pthread_mutex_unlock(&g_exclusion); }
void RegisterForkHandlers() {
  pthread_atfork(&TakeBeforeFork, &ReleaseAfterFork, &ReleaseAfterFork);
}

}  // namespace

ForkExclusion::ForkExclusion() noexcept {
  pthread_once(&g_handlersRegistered, &RegisterForkHandlers);
  pthread_mutex_lock(&g_exclusion);
}

ForkExclusion::~ForkExclusion() { pthread_mutex_unlock(&g_exclusion); }

}  // namespace psrl::platform::posix
