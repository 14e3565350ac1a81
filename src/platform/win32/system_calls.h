// Every KERNEL32 call the Windows file layer makes, listed once: the table's rows (see
// platform/system_call_table.h) and the typed calls the file layer makes through them,
// os::CreateFileW(...), os::WriteFile(...)..., come from this list. A replacement reports
// errors as the real call does: its failure result and SetLastError. GetLastError and
// SetLastError themselves are not in the table: they are how every row reports.
#pragma once

#include <windows.h>

#include <cstddef>
#include <iterator>

#include "platform/system_call_table.h"

// X(name): each row has the type and the address of the KERNEL32 function of that name.
#define PSRL_WIN32_SYSTEM_CALLS(X)                                            \
  X(CreateFileW)                                                              \
  X(ReadFile)                                                                 \
  X(WriteFile)                                                                \
  X(FlushFileBuffers)                                                         \
  X(GetFileInformationByHandle)                                               \
  X(GetFileSizeEx)                                                            \
  X(SetFilePointerEx)                                                         \
  X(SetEndOfFile)                                                             \
  X(CloseHandle)                                                              \
  X(MoveFileExW)                                                              \
  X(DeleteFileW)                                                              \
  X(SetFileAttributesW)                                                       \
  X(FindFirstFileExW)                                                         \
  X(FindNextFileW)                                                            \
  X(FindClose)                                                                \
  X(GetFinalPathNameByHandleW)                                                \
  X(GetFullPathNameW)                                                         \
  /* The store's mutex. */                                                    \
  X(CreateMutexW)                                                             \
  X(WaitForSingleObject)                                                      \
  X(ReleaseMutex)                                                             \
  /* Paths between UTF-8 and UTF-16, and upper-cased for the mutex's name. */ \
  X(MultiByteToWideChar)                                                      \
  X(WideCharToMultiByte)                                                      \
  X(LCMapStringW)                                                             \
  /* The age of the file's last write, and the seed of temporary names. */    \
  X(GetSystemTimeAsFileTime)                                                  \
  X(QueryPerformanceCounter)                                                  \
  X(GetCurrentProcessId)

namespace psrl::platform {

#if defined(__i386__)
// KERNEL32's calls use the stdcall convention on 32-bit x86, which is part of their type.
template <size_t Index, typename Result, typename... Parameters>
struct SystemCallAt<Index, Result(WINAPI*)(Parameters...)> {
  using Function = Result(WINAPI*)(Parameters...);
  static Function Current() { return reinterpret_cast<Function>(SystemCallTable()[Index].current); }
  static Function Original() {
    return reinterpret_cast<Function>(SystemCallTable()[Index].original);
  }
  static Result Call(Parameters... arguments) { return Current()(arguments...); }
};
#endif

// The rows' positions in the table.
enum class SystemCallIndex : size_t {
#define PSRL_SYSTEM_CALL_INDEX(name) name,
  PSRL_WIN32_SYSTEM_CALLS(PSRL_SYSTEM_CALL_INDEX)
#undef PSRL_SYSTEM_CALL_INDEX
};
#define PSRL_SYSTEM_CALL_NAME(name) #name,
inline constexpr const char* kSystemCallNames[] = {PSRL_WIN32_SYSTEM_CALLS(PSRL_SYSTEM_CALL_NAME)};
#undef PSRL_SYSTEM_CALL_NAME
inline constexpr size_t kSystemCallCount = std::size(kSystemCallNames);

// Each row's pointer type, and its typed access (platform/system_call_table.h).
template <SystemCallIndex Index>
struct SystemCallType;
#define PSRL_SYSTEM_CALL_TYPE(name)              \
  template <>                                    \
  struct SystemCallType<SystemCallIndex::name> { \
    using type = decltype(&::name);              \
  };
PSRL_WIN32_SYSTEM_CALLS(PSRL_SYSTEM_CALL_TYPE)
#undef PSRL_SYSTEM_CALL_TYPE
template <SystemCallIndex Index>
using SystemCallRowAt =
    SystemCallAt<static_cast<size_t>(Index), typename SystemCallType<Index>::type>;

// The calls the file layer makes: os::CreateFileW(...), os::WriteFile(...)...
namespace os {
#define PSRL_SYSTEM_CALL_FUNCTION(name) \
  inline constexpr auto name = &SystemCallRowAt<SystemCallIndex::name>::Call;
PSRL_WIN32_SYSTEM_CALLS(PSRL_SYSTEM_CALL_FUNCTION)
#undef PSRL_SYSTEM_CALL_FUNCTION
}  // namespace os

}  // namespace psrl::platform
