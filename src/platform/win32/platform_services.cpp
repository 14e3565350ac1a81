// The platform services on Windows: each one calls the Windows function it stands for
// (the profile functions are in ../profile_services.cpp, over the project's engine).
// char16_t and wchar_t are both UTF-16 code units here, so text passes by a cast.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/run_state.h"

namespace psrl::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 code unit on Windows");

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

// Full access to an event (EVENT_ALL_ACCESS).
constexpr DWORD kEventAllAccess = 0x1F0003;

}  // namespace

const char16_t kPathSeparator = u'\\';
const char* const kLibraryModuleName = "psrl.dll";

ModuleHandle FindLoadedModule(const char* fileName) { return GetModuleHandleA(fileName); }

uint32_t QueryModulePath(ModuleHandle module, char16_t* buffer, uint32_t size) {
  return GetModuleFileNameW(static_cast<HMODULE>(const_cast<void*>(module)), Wide(buffer), size);
}

bool NamedEventIsOpen(const char16_t* name) {
  const HANDLE event = OpenEventW(kEventAllAccess, FALSE, Wide(name));
  if (event != nullptr) {
    CloseHandle(event);
    return true;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:  // no object of that name
    case ERROR_PATH_NOT_FOUND:  // a name no event can have ("a\\b")
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_HANDLE:  // an object of another kind holds the name: no event can
      return false;
    default:  // access denied, no handles or memory left: not known to have finished
      return true;
  }
}

int32_t ConvertToCodePage(uint32_t codePage, const char16_t* text, char* out, int32_t outSize) {
  return WideCharToMultiByte(codePage, 0, Wide(text), -1, out, outSize, nullptr, nullptr);
}

LockOutcome LockStore(const char16_t* store, uint32_t waitMilliseconds) {
  if (store == nullptr) {
    return LockOutcome::kFailed;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  return Guarded([&](RunState& run) { return run.profiles.LockFolderOf(store, deadline); },
                 // Another thread's lock or run holds the state: one holder per process.
                 [] { return LockOutcome::kFailed; }, Claim::kOwn);
}

void UnlockStore() noexcept {
  Guarded(
      [](RunState& run) {
        run.profiles.UnlockFolder();
        return true;
      },
      [] { return false; });
}

void SetCallerError(uint32_t code) noexcept { SetLastError(code); }

void CallInForkedChild(void (* /*reset*/)() noexcept) {}

void BeginRun() {
  Guarded(
      [](RunState& run) {
        if (run.depth++ == 0) {
          run.profiles.BeginRun();
        }
        return true;
      },
      // Without a run (also while another thread has one) every call stands alone, which
      // is slower but correct.
      [] { return false; }, Claim::kOwn);
}

uint32_t EndRun(bool apply) noexcept {
  return Guarded(
      [apply](RunState& run) {
        if (run.depth == 0 || --run.depth > 0) {
          return 0U;
        }
        return static_cast<uint32_t>(run.profiles.EndRun(apply));
      },
      [] { return 0U; });
}

}  // namespace psrl::platform
