// The few operating-system services the command needs beyond the library's platform
// layer: the command line, standard output for raw bytes, child processes, and waiting
// for an interrupt. posix/ implements them for Linux, win32/ for Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace psrl::tool {

// Readies the standard streams (text leaves them as UTF-8 with "\n" line ends) and
// returns the command line as UTF-8 words, the program's name first.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// Readies standard output for raw report bytes (no newline translation), so that a
// failed write shows as an error rather than ending the process. False when standard
// output is not open at all.
bool PrepareStandardOutput();

// Where `psrl report --output` writes, opened before the report takes the store.
//
// A symbolic link is followed: the file it names gets the lines, and the link stays. A
// regular file, or a new one, gets them through a new file beside it, written whole and
// flushed to disk, which takes its place only in Commit(), once the sessions are out of
// the store; the new file keeps the old one's permissions, and its owner and group where
// the user may set them. A device or FIFO is written directly: only a write of every byte
// that the system accepted and flushed counts. A folder, a block device or a dangling link
// is refused.
class OutputTarget {
 public:
  OutputTarget() = default;
  ~OutputTarget();  // Discard()s what was not committed
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Opens `path` (shown as `shown` in messages). Returns an empty text, or what is wrong.
  std::string Open(const std::string& path, const std::string& shown);
  // Writes every byte and flushes it. Returns an empty text, or what went wrong.
  std::string Write(std::string_view bytes);
  // Puts the new file in the old one's place (nothing to do for a device or FIFO).
  // Returns an empty text, or what went wrong: the lines are then in temporaryPath().
  std::string Commit();
  // Removes the new file; a device or FIFO is only closed.
  void Discard() noexcept;

  bool direct() const { return direct_; }
  const std::string& temporaryPath() const { return temporary_; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor on Linux, a HANDLE on Windows
  bool direct_ = false;
  bool existed_ = false;
  std::string path_;
  std::string shown_;
  std::string temporary_;
};

// `path` with every symbolic link followed and made absolute, when it exists; else
// `path` made absolute with the links of its folders followed, as far as they exist.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// Whether the session store at `store` can be changed by the library now: 0, or the
// system's error that a report's change would meet (EACCES, EROFS, ERROR_ACCESS_DENIED,
// ERROR_SHARING_VIOLATION...). A missing store has nothing to change: 0. The library
// tells the same apart only after it has made its lines; asked first, no line goes out
// that would stay in the store.
uint32_t StoreChangeError(const std::filesystem::path& store);

// The exit statuses of a command that cannot be started, as shells and env use them.
inline constexpr int kExitCommandNotRunnable = 126;  // found, but it cannot be run
inline constexpr int kExitCommandNotFound = 127;

// Runs `command` (its first word looked up on the search path) and waits for it,
// passing on interrupts meant for this process. Returns its exit status, 128 + the
// signal number when a signal ended it. Throws ToolError with kExitCommandNotFound or
// kExitCommandNotRunnable when it cannot be started.
int RunChildCommand(const std::vector<std::string>& command);

// Interrupts (Ctrl-C, a termination request) are held back from here on, so that none
// is lost between announcing a wait and starting it.
void DeferInterruptions();

// Waits until an interrupt arrives; DeferInterruptions() must have been called.
void WaitForInterruption();

// The system's text for one of its error codes (errno on Linux, GetLastError on Windows),
// as the library leaves them.
std::string SystemErrorText(uint32_t code);

// What the library takes a file without a byte-order mark for, e.g. "UTF-8".
std::string UnmarkedProfileEncoding();

}  // namespace psrl::tool
