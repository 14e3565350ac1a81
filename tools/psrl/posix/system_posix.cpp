// The command's operating-system services on Linux: signals, posix_spawn and waitpid.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "system.h"
#include "tool_error.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): unistd.h may omit it

namespace psrl::tool {
namespace {

// The interrupts that end a hold, or that a running command receives in its place.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<pid_t> g_childProcess{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kInterruptSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

void ForwardToChild(int signal) {
  const int savedErrno = errno;
  const pid_t child = g_childProcess.load();
  if (child > 0) {
    kill(child, signal);
  }
  errno = savedErrno;
}

// Blocks the interrupts for its lifetime; the previous mask comes back afterwards.
class BlockedInterrupts {
 public:
  BlockedInterrupts() {
    const sigset_t set = InterruptSet();
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockedInterrupts() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedInterrupts(const BlockedInterrupts&) = delete;
  BlockedInterrupts& operator=(const BlockedInterrupts&) = delete;

  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t previous_{};
};

// Spawn attributes that give the child the signal mask and the default handling of
// interrupts that it would have had without this process in between.
class ChildAttributes {
 public:
  explicit ChildAttributes(const sigset_t& mask) {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults = InterruptSet();
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &mask);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~ChildAttributes() { posix_spawnattr_destroy(&attributes_); }
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// While it exists, interrupts that reach this process go on to `child`.
class ForwardedInterrupts {
 public:
  explicit ForwardedInterrupts(pid_t child) {
    g_childProcess.store(child);
    struct sigaction forward {};
    forward.sa_handler = ForwardToChild;
    sigemptyset(&forward.sa_mask);
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i) {
      sigaction(kInterruptSignals[i], &forward, &previous_[i]);
    }
  }
  ~ForwardedInterrupts() {
    g_childProcess.store(0);  // reaped: its number may soon be another process's
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i) {
      sigaction(kInterruptSignals[i], &previous_[i], nullptr);
    }
  }
  ForwardedInterrupts(const ForwardedInterrupts&) = delete;
  ForwardedInterrupts& operator=(const ForwardedInterrupts&) = delete;

 private:
  struct sigaction previous_[std::size(kInterruptSignals)]{};
};

int WaitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw RunError(std::string("cannot wait for the command: ") + std::strerror(errno));
    }
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

}  // namespace

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

OutputTarget::~OutputTarget() { Discard(); }

std::string OutputTarget::Open(const std::string& path, const std::string& shown) {
  shown_ = "'" + shown + "'";
  struct stat link {};
  struct stat info {};
  const bool found = stat(path.c_str(), &info) == 0;
  if (!found && errno != ENOENT) {
    return "cannot write " + shown_ + ": " + std::strerror(errno);
  }
  if (!found && lstat(path.c_str(), &link) == 0) {
    return "cannot write " + shown_ + ": it is a symbolic link to nothing";
  }
  if (found && S_ISDIR(info.st_mode)) {
    return "cannot write " + shown_ + ": it is a folder";
  }
  if (found && S_ISBLK(info.st_mode)) {
    return "will not write " + shown_ + ": it is a block device";
  }
  if (found && !S_ISREG(info.st_mode)) {
    // A device or FIFO: written where it is (a FIFO waits here for its reader).
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return "cannot write " + shown_ + ": " + std::strerror(errno);
    }
    handle_ = fd;
    direct_ = true;
    return {};
  }
  // A file this user may not write is its owner's word, as for a shell's '>': left alone.
  if (found && access(path.c_str(), W_OK) != 0) {
    return "cannot write " + shown_ + ": " + std::strerror(errno);
  }
  // The file the links lead to is replaced; the links stay.
  std::error_code error;
  const std::filesystem::path target =
      found ? std::filesystem::canonical(path, error) : std::filesystem::path(path);
  if (error) {
    return "cannot write " + shown_ + ": " + error.message();
  }
  path_ = target.string();
  existed_ = found;
  const std::filesystem::path folder = target.parent_path();
  // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary.
  std::string name(".");
  name.append(target.filename().string())
      .append(".psrl-")
      .append(std::to_string(getpid()))
      .append(".tmp");
  temporary_ = (folder / name).string();
  const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int failure = errno;
    temporary_.clear();
    return "cannot write " + shown_ + ": no new file can be made beside it (" +
           std::strerror(failure) + ")";
  }
  handle_ = fd;
  // The old file's permissions, owner and group; a new file gets what a shell's '>' gives.
  if (found) {
    if (fchown(fd, info.st_uid, info.st_gid) != 0) {
      [[maybe_unused]] const int kept = fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    fchmod(fd, info.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  return {};
}

std::string OutputTarget::Write(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      return "cannot write " + shown_ + ": " +
             (count < 0 ? std::strerror(errno) : "the system took no more bytes");
    }
    done += static_cast<size_t>(count);
  }
  // A device or FIFO may have nothing to flush.
  if (fsync(fd) != 0 && !(direct_ && (errno == EINVAL || errno == EROFS || errno == ENOTSUP))) {
    return "cannot write " + shown_ + ": " + std::strerror(errno);
  }
  if (!direct_) {
    // Whole on disk: closed now, so that nothing can fail once the sessions are gone.
    handle_ = -1;
    if (close(fd) != 0) {
      return "cannot write " + shown_ + ": " + std::strerror(errno);
    }
  }
  return {};
}

std::string OutputTarget::Commit() {
  if (direct_) {
    Discard();
    return {};
  }
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    // Kept: after a report that removed their sessions, it is where the lines are.
    std::string message = "cannot put the report in place of " + shown_ + ": " +
                          std::strerror(errno) + "; the lines are in '" + temporary_ + "'";
    temporary_.clear();
    return message;
  }
  temporary_.clear();
  // The rename is made durable with the folder.
  const int folder =
      open(std::filesystem::path(path_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return {};
}

void OutputTarget::Discard() noexcept {
  if (handle_ >= 0) {
    close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

std::filesystem::path ResolvedPath(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::absolute(path, error) : resolved;
}

uint32_t StoreChangeError(const std::filesystem::path& store) {
  // As the library asks before it changes a store: may this user write the file?
  const int fd = open(store.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? 0 : static_cast<uint32_t>(errno);
  }
  close(fd);
  return 0;
}

bool PrepareStandardOutput() {
  std::signal(SIGPIPE, SIG_IGN);
  return fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

int RunChildCommand(const std::vector<std::string>& command) {
  std::vector<char*> arguments;
  arguments.reserve(command.size() + 1);
  for (const auto& word : command) {
    arguments.push_back(const_cast<char*>(word.c_str()));
  }
  arguments.push_back(nullptr);

  // Interrupts are held back until the child is known, then go to it; this process
  // stays to report the child's status and to release what it holds.
  std::optional<BlockedInterrupts> blocked(std::in_place);
  const ChildAttributes attributes(blocked->previous());
  pid_t child = 0;
  const int error =
      posix_spawnp(&child, arguments[0], nullptr, attributes.get(), arguments.data(), environ);
  if (error != 0) {
    throw ToolError(
        "cannot run '" + command[0] + "': " + std::strerror(error),
        error == ENOENT || error == ENOTDIR ? kExitCommandNotFound : kExitCommandNotRunnable);
  }
  const ForwardedInterrupts forwarding(child);
  blocked.reset();
  return WaitForChild(child);
}

void DeferInterruptions() {
  const sigset_t set = InterruptSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void WaitForInterruption() {
  const sigset_t set = InterruptSet();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
}

std::string UnmarkedProfileEncoding() { return "UTF-8"; }

std::string SystemErrorText(uint32_t code) { return std::strerror(static_cast<int>(code)); }

}  // namespace psrl::tool
