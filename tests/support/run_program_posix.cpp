/*
 * Spawns a child with posix_spawn and folds its wait status into one exit number. The process id
 * is set only by a successful spawn and cleared once waiting ends, so a later Kill or Wait never
 * touches an id the system may have reused.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "support/run_program.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace psrl::testing {

StartedProgram::StartedProgram(const std::string& program,
                               const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers refer to the strings in `words`, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
    process_ = child;
  }
}

StartedProgram::~StartedProgram() {
  Kill();
  Wait();
}

void StartedProgram::Kill() {
  if (process_ != kNone) kill(static_cast<pid_t>(process_), SIGKILL);
}

int StartedProgram::Wait() {
  if (process_ == kNone) return status_;
  int status = 0;
  while (waitpid(static_cast<pid_t>(process_), &status, 0) < 0) {
    if (errno != EINTR) {
      process_ = kNone;
      return status_ = -1;
    }
  }
  process_ = kNone;
  // A child ended by SIGKILL (9) gives 128 + 9 = 137, which is kKilled.
  status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return status_;
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  return StartedProgram(program, arguments).Wait();
}

}  // namespace psrl::testing
