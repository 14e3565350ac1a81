// Starting a program of the test suite and waiting for it: the way the tests run hosts
// that call the library from processes of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace psrl::testing {

// Runs `program` with `arguments` and returns its exit status (128 + the signal number
// when a signal ended it on Linux), or -1 when it could not be started.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// A program started and left running, to be waited for or killed.
class StartedProgram {
 public:
  // The exit status that Kill gives: 128 + SIGKILL, as a shell reports a killed program.
  static constexpr int kKilled = 137;

  StartedProgram(const std::string& program, const std::vector<std::string>& arguments);
  ~StartedProgram();  // kills it when it still runs
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool started() const { return process_ != kNone; }

  // Ends it at once, as a crash or a kill from outside does: SIGKILL, TerminateProcess.
  void Kill();

  // Waits until it ends and returns its exit status as RunProgram does (kKilled after
  // Kill); -1 when it never started.
  int Wait();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t process_ = kNone;  // the process id on Linux, its handle on Windows
  int status_ = -1;
};

}  // namespace psrl::testing
