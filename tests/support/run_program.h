// Starting a program of the test suite and waiting for it: the way the tests run hosts
// that call the library from processes of their own.
#pragma once

#include <string>
#include <vector>

namespace psrl::testing {

// Runs `program` with `arguments` and returns its exit status (128 + the signal number
// when a signal ended it on Linux), or -1 when it could not be started.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace psrl::testing
