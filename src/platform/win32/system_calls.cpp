/*
 * Builds the table once from the header's list, with both pointers of each row starting at the
 * system's function.
 */
#include "platform/win32/system_calls.h"

namespace psrl::platform {

std::span<SystemCallRow> SystemCallTable() {
#define PSRL_SYSTEM_CALL_ROW(name) {#name, EraseSystemCall(&::name), EraseSystemCall(&::name)},
  static SystemCallRow table[] = {PSRL_WIN32_SYSTEM_CALLS(PSRL_SYSTEM_CALL_ROW)};
#undef PSRL_SYSTEM_CALL_ROW
  return table;
}

}  // namespace psrl::platform
