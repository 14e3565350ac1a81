/* A host written in C whose file-size limit is below the size of its session store:
 *   file_size_limit_host LIBRARY LIMIT
 * lowers RLIMIT_FSIZE to LIMIT bytes, loads LIBRARY, calls GetPSR once and prints its
 * result and lines. Exits 3 when the call changed the thread's signal mask or left a
 * SIGXFSZ pending, 4 when it delivered no line and errno is EFBIG (the store could not be
 * changed), 5 when it delivered none for another reason; SIGXFSZ itself would end it (the
 * handler stays the default). */
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "psrl.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY LIMIT\n", argv[0]);
    return 2;
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  limit.rlim_cur = (rlim_t)strtoull(argv[2], NULL, 10);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;

  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  /* POSIX guarantees that dlsym's result converts; ISO C has no cast for it, a union
   * reads it as a function pointer. */
  union {
    void* object;
    GetPSRFunction function;
  } symbol;
  symbol.object = dlsym(library, "GetPSR");
  if (symbol.object == NULL) return 2;
  GetPSRFunction getPsr = symbol.function;

  sigset_t before;
  sigset_t after;
  sigset_t pending;
  sigprocmask(SIG_BLOCK, NULL, &before);
  static char buffer[1 << 16];
  int32_t written = -1;
  const int32_t result = getPsr(buffer, (int32_t)sizeof buffer, &written, 65001, 0);
  const int error = errno;
  sigprocmask(SIG_BLOCK, NULL, &after);
  sigpending(&pending);
  printf("%d %d\n%s", result, written, buffer);
  if (sigismember(&before, SIGXFSZ) != sigismember(&after, SIGXFSZ) ||
      sigismember(&pending, SIGXFSZ)) {
    return 3;
  }
  if (written > 0) return 0;
  /* Nothing delivered: the store could not be changed, and errno says why. */
  return error == EFBIG ? 4 : 5;
}
