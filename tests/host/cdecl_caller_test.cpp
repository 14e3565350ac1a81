// A 32-bit Windows host that calls GetPSR as a cdecl caller does: it pushes the five
// arguments, calls through a GetPSRFunction pointer, and expects to remove the arguments
// itself. The caller measures its stack pointer around the call, so a library built with
// another convention shows: a stdcall GetPSR pops its own 20 bytes of arguments, and the
// caller's stack pointer then ends up 20 bytes higher than a cdecl caller expects.
//
// Usage: psrl_host_cdecl_test. Works in a new folder under %TEMP%. Exits with 0 when the
// stack is as the caller left it and the call's answer is right, 1 otherwise, and 77
// (skipped) on x86-64, which has one calling convention whose caller always cleans up.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "psrl.h"

#if defined(__i386__)
// Calls `function` with the five arguments, stores its result through `result`, and
// returns how many bytes the call moved the stack pointer beyond where the caller's own
// removal of the arguments brings it: 0 for a cdecl function, 20 for a stdcall one. The
// call is written out here because a compiler knows the convention of the pointer it
// calls through and would hide the difference (a frame pointer restores the stack).
extern "C" int32_t CallAsCdeclCaller(GetPSRFunction function, char* buffer, int32_t bufferSize,
                                     int32_t* written, uint32_t codePage, int32_t defaultUserId,
                                     int32_t* result);
asm(R"(
        .text
        .globl _CallAsCdeclCaller
_CallAsCdeclCaller:
        pushl %ebp
        movl %esp, %ebp
        pushl %esi
        movl %esp, %esi          # the stack pointer before the arguments go on
        pushl 28(%ebp)           # defaultUserId
        pushl 24(%ebp)           # codePage
        pushl 20(%ebp)           # written
        pushl 16(%ebp)           # bufferSize
        pushl 12(%ebp)           # buffer
        call *8(%ebp)            # function
        movl 32(%ebp), %edx
        movl %eax, (%edx)        # *result
        leal 20(%esp), %eax      # the caller removes its 20 bytes of arguments
        subl %esi, %eax          # and is back where it began, unless the callee popped them
        movl %esi, %esp
        popl %esi
        popl %ebp
        ret
)");

namespace {

// The built library, copied into the work folder as a host would install it.
constexpr wchar_t kBuiltLibrary[] = L"" PSRL_LIBRARY_PATH;
constexpr char kExpectedLine[] = "7;Chess;game.exe;C:\\Games\\Chess\\;;120;120;1;1;0\r\n";

bool g_failed = false;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::printf("FAILED: %s\n", what);
    g_failed = true;
  }
}

std::wstring NewFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder(temp, length);
  folder += L"psrl-cdecl-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// One finished session, so that the call reads, writes a line and deletes.
void WriteStore(const std::wstring& store) {
  const wchar_t* const keys[][2] = {
      {L"UserID", L"7"},
      {L"GameName", L"Chess"},
      {L"GameFullPath", L"C:\\Games\\Chess\\"},
      {L"GameModuleName", L"game.exe"},
      {L"GamingTime", L"120"},
  };
  for (const auto& key : keys) WritePrivateProfileStringW(L"S-1", key[0], key[1], store.c_str());
}

}  // namespace

int wmain() {
  const std::wstring folder = NewFolder();
  const std::wstring library = folder + L"\\psrl.dll";
  const std::wstring store = folder + L"\\plg.dat";
  if (!CopyFileW(kBuiltLibrary, library.c_str(), FALSE)) {
    std::printf("cannot copy %ls\n", kBuiltLibrary);
    return 1;
  }
  WriteStore(store);

  const HMODULE module = LoadLibraryW(library.c_str());
  Check(module != nullptr, "LoadLibraryW of the copied psrl.dll");
  if (module == nullptr) return 1;
  // void (*)() is the type that any function pointer may pass through without a warning.
  const auto getPsr = reinterpret_cast<GetPSRFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "GetPSR")));
  Check(getPsr != nullptr, "GetPSR found by name");

  if (getPsr != nullptr) {
    char buffer[256];
    std::memset(buffer, 0x5A, sizeof buffer);
    int32_t written = -1;
    int32_t result = -1;
    const int32_t moved =
        CallAsCdeclCaller(getPsr, buffer, sizeof buffer, &written, 65001, 0, &result);
    std::printf("stack pointer moved by %d bytes; result %d, written %d\n", static_cast<int>(moved),
                static_cast<int>(result), static_cast<int>(written));
    Check(moved == 0, "the stack pointer after the caller removed its arguments (cdecl)");
    Check(result == 0, "the result");
    Check(std::string(buffer, strnlen(buffer, sizeof buffer)) == kExpectedLine,
          "the delivered line");
    Check(written == static_cast<int32_t>(sizeof kExpectedLine - 1), "written");
  }

  FreeLibrary(module);
  DeleteFileW(library.c_str());
  DeleteFileW(store.c_str());
  RemoveDirectoryW(folder.c_str());
  std::printf(g_failed ? "cdecl caller test failed\n" : "cdecl caller test passed\n");
  return g_failed ? 1 : 0;
}

#else

int wmain() {
  std::printf(
      "skipped: only 32-bit x86 has a choice of calling conventions; on x86-64 the "
      "caller always removes what it passed\n");
  return 77;
}

#endif
