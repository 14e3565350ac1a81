// The platform services on Windows: each one calls the Windows function it stands for.
// char16_t and wchar_t are both UTF-16 code units here, so text passes by a cast.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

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

void SetCallerError(uint32_t code) noexcept { SetLastError(code); }

void CallInForkedChild(void (* /*reset*/)() noexcept) {}

// Named events are opened one by one and converters are the system's: a run keeps nothing.
void BeginRun(bool /*storeLocked*/) {}
void EndRun() noexcept {}
void ForgetLiveSessions() noexcept {}

}  // namespace psrl::platform
