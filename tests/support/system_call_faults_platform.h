// What the platform's half of system_call_faults gives its shared half, and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace psrl::testing::faults
