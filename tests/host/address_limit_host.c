/* A host written in C whose address space is limited to a little more than it uses:
 *   address_limit_host LIBRARY HEADROOM_KIB OUTPUT
 * loads LIBRARY, limits RLIMIT_AS to what the process maps now plus HEADROOM_KIB, calls
 * GetPSR once and appends the delivered lines to OUTPUT. Exits 0 whatever the call
 * delivered; a call that kills its host ends it otherwise. Being C, it does not bring the
 * C++ runtime: the library loads it, as into a host written in C or Python. */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "psrl.h"

static unsigned long long MappedBytes(void) {
  FILE* statm = fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (statm == NULL) return 0;
  if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
  fclose(statm);
  return pages * (unsigned long long)sysconf(_SC_PAGESIZE);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s LIBRARY HEADROOM_KIB OUTPUT\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  union {
    void* object;
    GetPSRFunction function;
  } symbol;
  symbol.object = dlsym(library, "GetPSR");
  if (symbol.object == NULL) return 2;
  const int output = open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (output < 0) return 2;
  static char buffer[1 << 16];

  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return 2;
  limit.rlim_cur = (rlim_t)(MappedBytes() + strtoull(argv[2], NULL, 10) * 1024);
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;

  int32_t written = 0;
  symbol.function(buffer, (int32_t)sizeof buffer, &written, 65001, 0);
  if (written > 0 && write(output, buffer, (size_t)written) != (ssize_t)written) return 2;
  return 0;
}
