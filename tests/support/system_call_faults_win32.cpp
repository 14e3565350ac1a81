// The Windows half of system_call_faults: a counting call per row of the table, made from
// the row's type, that fails as KERNEL32 does (the call's failure result and
// SetLastError), and the errors worth injecting.
#include <windows.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/system_call_faults.h"
#include "support/system_call_faults_platform.h"

namespace psrl::testing {
namespace faults {
namespace {

using platform::SystemCallIndex;

// The path of a call whose first parameter is one, its ASCII characters kept (the tests'
// endings are ASCII).
template <typename... Parameters>
std::string PathOf(Parameters... arguments) {
  std::string path;
  if constexpr (sizeof...(Parameters) > 0) {
    using First = std::tuple_element_t<0, std::tuple<Parameters...>>;
    if constexpr (std::is_same_v<First, LPCWSTR>) {
      const LPCWSTR wide = std::get<0>(std::tie(arguments...));
      for (const wchar_t* c = wide; c != nullptr && *c != L'\0'; ++c) {
        path += *c < 0x80 ? static_cast<char>(*c) : '?';
      }
    }
  }
  return path;
}

// What the call of row `Index` returns when it fails.
template <SystemCallIndex Index, typename Result>
Result FailureResult() {
  if constexpr (Index == SystemCallIndex::CreateFileW ||
                Index == SystemCallIndex::FindFirstFileExW) {
    return INVALID_HANDLE_VALUE;
  } else if constexpr (Index == SystemCallIndex::WaitForSingleObject) {
    return WAIT_FAILED;
  } else {
    return Result{};  // FALSE, 0, NULL
  }
}

template <SystemCallIndex Index, typename Function>
struct Faulty;

template <SystemCallIndex Index, typename Result, typename... Parameters>
struct Faulty<Index, Result(WINAPI*)(Parameters...)> {
  static Result WINAPI Call(Parameters... arguments) {
    const auto real = platform::SystemCallRowAt<Index>::Original();
    unsigned access = 0;
    unsigned disposition = 0;
    if constexpr (Index == SystemCallIndex::CreateFileW) {
      access = std::get<1>(std::tie(arguments...));
      disposition = std::get<4>(std::tie(arguments...));
    }
    int error = 0;
    const Verdict verdict =
        Strike(static_cast<size_t>(Index), error, PathOf(arguments...), access, disposition);
    if constexpr (Index == SystemCallIndex::WriteFile) {
      if (verdict == Verdict::kShorten) {
        DWORD& count = std::get<2>(std::tie(arguments...));
        if (count > 1) count /= 2;
      }
    }
    if constexpr (std::is_void_v<Result>) {
      return real(arguments...);  // cannot fail
    } else {
      if (verdict != Verdict::kFail) return real(arguments...);
      if constexpr (Index == SystemCallIndex::CloseHandle || Index == SystemCallIndex::FindClose ||
                    Index == SystemCallIndex::ReleaseMutex) {
        // The handle is let go of all the same: a failed close must not leak it.
        real(arguments...);
      }
      SetLastError(static_cast<DWORD>(error));
      return FailureResult<Index, Result>();
    }
  }
};

}  // namespace

void InstallFaultyCalls() { InstallFaultyRows<Faulty>(); }

std::string ErrorName(int error) {
  switch (error) {
    case ERROR_IO_DEVICE:
      return "ERROR_IO_DEVICE";
    case ERROR_DISK_FULL:
      return "ERROR_DISK_FULL";
    case ERROR_ACCESS_DENIED:
      return "ERROR_ACCESS_DENIED";
    case ERROR_SHARING_VIOLATION:
      return "ERROR_SHARING_VIOLATION";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "ERROR_NOT_ENOUGH_MEMORY";
    default:
      return "error " + std::to_string(error);
  }
}

int InputOutputError() { return ERROR_IO_DEVICE; }

}  // namespace faults

namespace {

// Calls that cannot fail, or whose failure KERNEL32 cannot report.
bool CannotFail(std::string_view call) {
  return call == "GetSystemTimeAsFileTime" || call == "GetCurrentProcessId";
}

}  // namespace

std::vector<SystemCallFault> FaultsToInject(std::string_view call) {
  std::vector<SystemCallFault> faults;
  if (CannotFail(call)) return faults;
  // Beside an input/output error, the errors the layer tells apart after that call: no room
  // after a write, a flush or the close that ends them; a denied open or rename.
  std::vector<int> errors = {ERROR_IO_DEVICE};
  if (call == "WriteFile" || call == "FlushFileBuffers" || call == "CloseHandle") {
    errors.push_back(ERROR_DISK_FULL);
  }
  if (call == "CreateFileW" || call == "MoveFileExW") {
    errors.push_back(ERROR_ACCESS_DENIED);
  }
  for (const FaultPersistence persistence :
       {FaultPersistence::kOnce, FaultPersistence::kFromThenOn}) {
    for (const int error : errors) {
      faults.push_back({.call = std::string(call), .error = error, .persistence = persistence});
    }
    if (call == "WriteFile") {
      faults.push_back(
          {.call = std::string(call), .persistence = persistence, .shortTransfer = true});
    }
  }
  // Another process's handle refuses an open of the file's data or a rename for a moment,
  // never from then on (a sweep would wait out the layer's bound at every point). An open
  // that asks for no access to the data, or creates a new file, meets no such handle.
  if (call == "CreateFileW") {
    faults.push_back({.call = std::string(call),
                      .error = ERROR_SHARING_VIOLATION,
                      .requiredOpenFlags = GENERIC_READ});
  }
  if (call == "MoveFileExW") {
    faults.push_back({.call = std::string(call), .error = ERROR_SHARING_VIOLATION});
  }
  return faults;
}

bool IsTransient(const SystemCallFault& fault) {
  return fault.shortTransfer ||
         (fault.error == ERROR_SHARING_VIOLATION && fault.persistence == FaultPersistence::kOnce);
}

}  // namespace psrl::testing
