#include "platform/posix/system_calls.h"

#include <pthread.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace psrl::platform {
namespace {

// A row in use with its own call: the call's expression (a lambda) is evaluated once, so
// that the row's current and default pointers are the same function.
SystemCallRow RowOf(std::string_view name, AnySystemCall call) { return {name, call, call}; }

}  // namespace

std::span<SystemCallRow> SystemCallTable() {
#define PSRL_SYSTEM_CALL_ROW(name, type, real) \
  RowOf(#name, EraseSystemCall(static_cast<type>(real))),
  static SystemCallRow table[] = {PSRL_POSIX_SYSTEM_CALLS(PSRL_SYSTEM_CALL_ROW)};
#undef PSRL_SYSTEM_CALL_ROW
  return table;
}

}  // namespace psrl::platform
