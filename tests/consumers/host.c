/* A host of psrl as an integrator writes one: linked against the library, it makes one
 * report into a buffer of its own and prints what came back. Built by the consumer
 * projects beside this file (scripts/consumers.sh). */
#include <psrl.h>
#include <stdio.h>

int main(void) {
  char buffer[4096];
  int32_t written = -1;
  buffer[0] = 'x';
  const int32_t needed = GetPSR(buffer, (int32_t)sizeof buffer, &written, 65001, 0);
  printf("GetPSR: %d bytes written, %d bytes more needed\n", (int)written, (int)needed);
  /* The call clears the first byte and sets the count, whatever the store holds. */
  return written >= 0 && needed >= 0 && (written > 0 || buffer[0] == '\0') ? 0 : 1;
}
