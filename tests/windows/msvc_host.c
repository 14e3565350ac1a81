/* A host linked as MSVC links one: compiled for the MSVC target by clang and linked by
 * lld-link against psrl.lib, on x86 with /SAFESEH, without any C runtime. Its entry point
 * calls GetPSR once, with psrl.dll beside it and no store there, and exits with 0 when the
 * call answered as on an empty folder: nothing written, nothing more needed. */
#include "psrl.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);

void HostMain(void) {
  char buffer[16];
  int32_t written = -1;
  buffer[0] = 'x';
  const int32_t needed = GetPSR(buffer, (int32_t)sizeof buffer, &written, 65001, 0);
  ExitProcess(needed == 0 && written == 0 && buffer[0] == '\0' ? 0 : 1);
}
