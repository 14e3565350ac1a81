// The built psrl started with fork and exec, its output read through pipes.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "tool/tool_process_os.h"

namespace psrl::testing {
namespace {

// Starts psrl with its standard output and error each tied to a pipe, and collects what it writes
// and how it ended. StartTool makes both pipes and forks; the parent keeps only the read ends and
// the pid. Drain must empty the pipes before WaitForExit, because a child blocked on a full pipe
// never exits.
struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe MakePipe() {
  int ends[2];
  // Close-on-exec keeps these ends out of any other psrl started meanwhile; a stray write end
  // there would hold off the end of this pipe.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  return {ends[0], ends[1]};
}

// Starts psrl with its standard output and error going into the two pipes.
pid_t Start(const std::vector<std::string>& arguments, const Pipe& out, const Pipe& err) {
  std::vector<std::string> words = {ToolPath()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  argv.reserve(words.size());
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    // dup2 clears close-on-exec on the copy, so descriptors 1 and 2 survive the exec while the
    // originals close.
    dup2(out.write, STDOUT_FILENO);
    dup2(err.write, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails: status 127, without flushing stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end and Drain would wait
  // forever.
  close(out.write);
  close(err.write);
  return child;
}

}  // namespace

bool ReadChunk(int pipe, std::string& text) {
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(pipe, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    text.append(chunk, static_cast<size_t>(count));
    return true;
  }
}

// Whichever pipe has data first is read first.
void Drain(int& outPipe, int& errPipe, ToolOutcome& outcome) {
  pollfd polled[2] = {{outPipe, POLLIN, 0}, {errPipe, POLLIN, 0}};
  std::string* texts[2] = {&outcome.out, &outcome.err};
  int open = 0;
  for (const auto& entry : polled) {
    open += entry.fd >= 0 ? 1 : 0;
  }
  while (open > 0) {
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed write end may show as POLLHUP alone, and the
      // read then finds the end.
      if (polled[i].fd >= 0 && polled[i].revents != 0 && !ReadChunk(polled[i].fd, *texts[i])) {
        close(polled[i].fd);
        // poll passes over negative descriptors, so the other pipe can go on alone.
        polled[i].fd = -1;
        --open;
      }
    }
  }
  outPipe = -1;
  errPipe = -1;
}

int WaitForExit(int process) {
  int status = 0;
  while (waitpid(process, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  // Ended by SIGTERM (15), the status is 143.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

StartedTool StartTool(const std::vector<std::string>& arguments) {
  const Pipe out = MakePipe();
  const Pipe err = MakePipe();
  return {.process = Start(arguments, out, err), .outPipe = out.read, .errPipe = err.read};
}

void Kill(int process) {
  kill(process, SIGKILL);
  waitpid(process, nullptr, 0);
}

void ClosePipe(int pipe) { close(pipe); }

void RequestStop(int process) { kill(process, SIGTERM); }

}  // namespace psrl::testing
