// The command's operating-system services on Windows: the command line as UTF-16, binary
// standard streams, console control handlers, and CreateProcessW.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "system.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

std::string ToUtf8(const wchar_t* text) {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return {};
  }
  std::string bytes(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), needed, nullptr, nullptr);
  bytes.pop_back();  // the terminating zero
  return bytes;
}

std::wstring ToWide(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(needed > 0 ? needed : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
  return wide;
}

// The system's text for error `code`, without its closing full stop and line end.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? ToUtf8(text) : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

// Appends `word` to `line` so that the C runtime's argument parser (and
// CommandLineToArgvW) gives it back unchanged: in quotes when it holds a blank or a
// quote or is empty; inside them a quote, and the backslashes before a quote or before
// the closing quote, are escaped with backslashes.
void AppendQuoted(std::wstring& line, const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  for (auto at = word.begin();; ++at) {
    size_t backslashes = 0;
    while (at != word.end() && *at == L'\\') {
      ++at;
      ++backslashes;
    }
    if (at == word.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*at == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *at;
  }
  line += L'"';
}

// While a command runs, Ctrl-C and Ctrl-Break are the command's to handle: it shares the
// console and receives them too, and this process stays to report its status.
BOOL WINAPI LeaveInterruptsToChild(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

class InterruptsLeftToChild {
 public:
  InterruptsLeftToChild() { SetConsoleCtrlHandler(LeaveInterruptsToChild, TRUE); }
  ~InterruptsLeftToChild() { SetConsoleCtrlHandler(LeaveInterruptsToChild, FALSE); }
  InterruptsLeftToChild(const InterruptsLeftToChild&) = delete;
  InterruptsLeftToChild& operator=(const InterruptsLeftToChild&) = delete;
};

// Closes a handle when it goes.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != nullptr) {
      CloseHandle(handle_);
    }
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Set by the first interrupt once DeferInterruptions() has run; never closed, since the
// handler may use it until the process ends.
HANDLE g_interrupted = nullptr;

BOOL WINAPI NoteInterruption(DWORD /*event*/) {
  SetEvent(g_interrupted);
  return TRUE;
}

UINT g_consoleOutputCodePage = 0;

void RestoreConsoleOutputCodePage() { SetConsoleOutputCP(g_consoleOutputCodePage); }

// Text goes out as the same bytes as on other systems: UTF-8 with "\n" line ends. A
// console is switched to UTF-8 while the command runs, so that it shows that text.
void PrepareStandardStreams() {
  for (FILE* stream : {stdout, stderr}) {
    const int descriptor = _fileno(stream);
    if (descriptor >= 0) {
      _setmode(descriptor, _O_BINARY);
    }
  }
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ||
      GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0) {
    g_consoleOutputCodePage = GetConsoleOutputCP();
    if (g_consoleOutputCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
      std::atexit(RestoreConsoleOutputCodePage);
    }
  }
}

// A child's standard handle: this process's own, made inheritable so that the child
// writes where this process writes.
HANDLE InheritedStandardHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

}  // namespace

std::vector<std::string> CommandLineWords(int /*argc*/, char** /*argv*/) {
  PrepareStandardStreams();
  // The C runtime's argv is in the ANSI code page; the command line itself is UTF-16.
  int count = 0;
  wchar_t** const words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) {
    throw RunError("cannot read the command line: " + SystemMessage(GetLastError()));
  }
  std::vector<std::string> result;
  result.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    result.push_back(ToUtf8(words[i]));
  }
  LocalFree(static_cast<void*>(words));
  return result;
}

OutputTarget::~OutputTarget() { Discard(); }

std::string OutputTarget::Open(const std::string& path, const std::string& shown) {
  shown_ = "'" + shown + "'";
  const std::wstring wide = ToWide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "cannot write " + shown_ + ": it is a folder";
  }
  // A device (NUL, CON) or pipe shows what it is once open; it is written where it is.
  const HANDLE device = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device != INVALID_HANDLE_VALUE) {
    if (GetFileType(device) != FILE_TYPE_DISK) {
      handle_ = reinterpret_cast<std::intptr_t>(device);
      direct_ = true;
      return {};
    }
    CloseHandle(device);
  }
  // A read-only file is its owner's word: left alone, as the library leaves its store.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return "cannot write " + shown_ + ": " + SystemMessage(ERROR_ACCESS_DENIED);
  }
  // The file the links lead to is replaced; the links stay.
  existed_ = attributes != INVALID_FILE_ATTRIBUTES;
  const std::u8string resolved =
      existed_ ? ResolvedPath(std::filesystem::path(wide)).u8string() : std::u8string();
  path_ = existed_ ? std::string(resolved.begin(), resolved.end()) : path;
  temporary_ = path_ + ".psrl-" + std::to_string(GetCurrentProcessId()) + ".tmp";
  const HANDLE file = CreateFileW(ToWide(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    temporary_.clear();
    return "cannot write " + shown_ + ": no new file can be made beside it (" +
           SystemMessage(error) + ")";
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return {};
}

std::string OutputTarget::Write(std::string_view bytes) {
  const auto file = reinterpret_cast<HANDLE>(handle_);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD count = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1U << 30));
    if (WriteFile(file, bytes.data() + done, chunk, &count, nullptr) == FALSE || count == 0) {
      return "cannot write " + shown_ + ": " + SystemMessage(GetLastError());
    }
    done += count;
  }
  // A device or pipe may have nothing to flush.
  if (FlushFileBuffers(file) == FALSE && !direct_) {
    return "cannot write " + shown_ + ": " + SystemMessage(GetLastError());
  }
  if (!direct_) {
    // Whole on disk: closed now, so that nothing can fail once the sessions are gone.
    handle_ = -1;
    if (CloseHandle(file) == FALSE) {
      return "cannot write " + shown_ + ": " + SystemMessage(GetLastError());
    }
  }
  return {};
}

std::string OutputTarget::Commit() {
  if (direct_) {
    Discard();
    return {};
  }
  // ReplaceFileW keeps the old file's attributes and security; a new file is moved.
  const std::wstring target = ToWide(path_);
  const std::wstring temporary = ToWide(temporary_);
  const bool placed =
      existed_ ? ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != FALSE
               : MoveFileExW(temporary.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  if (!placed) {
    // Kept: after a report that removed their sessions, it is where the lines are.
    std::string message = "cannot put the report in place of " + shown_ + ": " +
                          SystemMessage(GetLastError()) + "; the lines are in '" + temporary_ + "'";
    temporary_.clear();
    return message;
  }
  temporary_.clear();
  return {};
}

void OutputTarget::Discard() noexcept {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
  if (!temporary_.empty()) {
    DeleteFileW(ToWide(temporary_).c_str());
    temporary_.clear();
  }
}

std::filesystem::path ResolvedPath(const std::filesystem::path& path) {
  // The C++ library does not follow Windows links: the system names the file it opens.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= name.size()) {
      name.resize(length + 1);
      length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(file);
    if (length > 0 && length < name.size()) {
      name.resize(length);
      // "\\?\C:\..." as a plain path.
      constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
      if (name.starts_with(kLongPrefix) && name.size() > kLongPrefix.size() + 1 &&
          name[kLongPrefix.size() + 1] == L':') {
        name.erase(0, kLongPrefix.size());
      }
      return name;
    }
  }
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::absolute(path, error) : resolved;
}

uint32_t StoreChangeError(const std::filesystem::path& store) {
  // As the library asks before it changes a store: the read-only attribute, then whether
  // this user may open it for writing beside the handles others hold.
  const DWORD attributes = GetFileAttributesW(store.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  const HANDLE file = CreateFileW(store.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError();
  }
  CloseHandle(file);
  return 0;
}

bool PrepareStandardOutput() {
  const int descriptor = _fileno(stdout);
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (descriptor < 0 || handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  _setmode(descriptor, _O_BINARY);
  return true;
}

int RunChildCommand(const std::vector<std::string>& command) {
  std::wstring line;
  for (const auto& word : command) {
    if (!line.empty()) {
      line += L' ';
    }
    AppendQuoted(line, ToWide(word));
  }
  std::fflush(stdout);
  std::fflush(stderr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritedStandardHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritedStandardHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritedStandardHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const InterruptsLeftToChild interrupts;
  // CreateProcessW may write into the command line.
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    const DWORD error = GetLastError();
    throw ToolError("cannot run '" + command[0] + "': " + SystemMessage(error),
                    error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                        ? kExitCommandNotFound
                        : kExitCommandNotRunnable);
  }
  const OwnedHandle child(process.hProcess);
  CloseHandle(process.hThread);
  DWORD status = 0;
  if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(child.get(), &status) == 0) {
    throw RunError("cannot wait for the command: " + SystemMessage(GetLastError()));
  }
  return static_cast<int>(status);
}

void DeferInterruptions() {
  if (g_interrupted == nullptr) {
    g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_interrupted == nullptr) {
      throw RunError("cannot wait for an interrupt: " + SystemMessage(GetLastError()));
    }
  }
  SetConsoleCtrlHandler(NoteInterruption, TRUE);
}

void WaitForInterruption() { WaitForSingleObject(g_interrupted, INFINITE); }

std::string UnmarkedProfileEncoding() {
  return "the ANSI code page (" + std::to_string(GetACP()) + ")";
}

std::string SystemErrorText(uint32_t code) { return SystemMessage(code); }

}  // namespace psrl::tool
