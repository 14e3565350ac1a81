// What the platform's half of system_call_faults gives its shared half, and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include "platform/win32/system_calls.h"
#else
#include "platform/posix/system_calls.h"
#endif

namespace psrl::testing::faults {

enum class Verdict { kPass, kFail, kShorten };

// Counts a call of the table's row `row` and says what becomes of it; on kFail, `error` is
// the error the call reports. `path` is the call's path, when its first parameter is one;
// `openFlags` the flags of open or the access CreateFileW asks for, `disposition` the creation
// disposition of CreateFileW.
Verdict Strike(size_t row, int& error, std::string_view path = {}, unsigned openFlags = 0,
               unsigned disposition = 0);

// Defined by each platform:
// Replaces every row of the table with a call that asks Strike what to do.
void InstallFaultyCalls();
// "ENOSPC", "ERROR_DISK_FULL"...
std::string ErrorName(int error);
// The error a fault with error 0 reports.
int InputOutputError();

// Replaces each of `Rows` of the table with `Faulty<row, the row's function type>::Call`.
template <template <platform::SystemCallIndex, typename> class Faulty, size_t... Rows>
void InstallFaultyRows(std::index_sequence<Rows...> /*rows*/) {
  (platform::SetSystemCall(
       platform::SystemCallTable()[Rows].name,
       platform::EraseSystemCall(
           &Faulty<static_cast<platform::SystemCallIndex>(Rows),
                   typename platform::SystemCallType<static_cast<platform::SystemCallIndex>(
                       Rows)>::type>::Call)),
   ...);
}

// Replaces every row of the table with the platform's counting call (InstallFaultyCalls
// does it with the platform's `Faulty`).
template <template <platform::SystemCallIndex, typename> class Faulty>
void InstallFaultyRows() {
  InstallFaultyRows<Faulty>(std::make_index_sequence<platform::kSystemCallCount>());
}

}  // namespace psrl::testing::faults
