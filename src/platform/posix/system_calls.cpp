#include "platform/posix/system_calls.h"

#include <pthread.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace psrl::platform {
std::span<SystemCallRow> SystemCallTable() {
#define PSRL_SYSTEM_CALL_ROW(name, type, real) \
  {#name, EraseSystemCall(static_cast<type>(real)), EraseSystemCall(static_cast<type>(real))},
  static SystemCallRow table[] = {PSRL_POSIX_SYSTEM_CALLS(PSRL_SYSTEM_CALL_ROW)};
#undef PSRL_SYSTEM_CALL_ROW
  return table;
}

}  // namespace psrl::platform
