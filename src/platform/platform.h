// The operating-system services the library uses beside its files (file_layer.h), and
// nothing else.
//
// Each service keeps the contract of the Windows function it stands for (return values,
// buffer sizes), so the logic above it is the same code on every platform. posix/
// implements them for Linux, win32/ by calling the Windows API. Text is UTF-16 throughout.
#pragma once

#include <cstdint>

namespace psrl::platform {

// The separator between a directory and a file name in module paths.
extern const char16_t kPathSeparator;

// The file name under which the library looks itself up among the loaded modules.
extern const char* const kLibraryModuleName;

// ---- Module lookup (GetModuleHandleA, GetModuleFileNameW) ----

using ModuleHandle = const void*;

// The already-loaded module whose file name (last path component) is `fileName`, or
// nullptr. Loads nothing.
ModuleHandle FindLoadedModule(const char* fileName);

// Writes the full path of `module` (nullptr: the host executable) into `buffer`.
// Returns its length without the zero; `size` when it did not fit (the buffer then
// holds as much as fits, zero-terminated); 0 on failure.
uint32_t QueryModulePath(ModuleHandle module, char16_t* buffer, uint32_t size);

// ---- Named events (OpenEventW + CloseHandle) ----

// False only when no named event of exactly this name exists: true when it exists (the
// handle, opened with full access, is closed again at once) and also when that cannot be
// told (no handle or socket to test with, access denied), since a session that is not
// known to have finished must stay in the store.
bool NamedEventIsOpen(const char16_t* name);

// ---- Code pages (WideCharToMultiByte(codePage, 0, text, -1, out, outSize, 0, 0)) ----

// Converts the zero-terminated `text` into `codePage`. With a null `out` returns the
// bytes needed including the terminating zero; otherwise writes them and returns the
// same count. Returns 0 on failure (unsupported code page, `out` too small).
int32_t ConvertToCodePage(uint32_t codePage, const char16_t* text, char* out, int32_t outSize);

// ---- The caller's last error ----

// Sets the calling thread's last error as this platform's callers read it: errno on
// Linux, SetLastError on Windows.
void SetCallerError(uint32_t code) noexcept;

// ---- Processes ----

// Has `reset` called in the child of a fork, where only the forking thread lives on: what
// the process's other threads held at that instant (a mutex, a turn) is to be let go there.
// Windows has no fork: nothing is called.
void CallInForkedChild(void (*reset)() noexcept);

// ---- Run scope ----

// A run groups the service calls of one report: between BeginRun and EndRun the platform
// may keep converters and probes open. With `storeLocked` the caller holds the session
// store's lock, under which no session can begin or end its writes: the liveness of every
// session may then be learnt once, at the start. Outside a run every call stands alone.
void BeginRun(bool storeLocked);
void EndRun() noexcept;
// The store's lock was taken or let go: liveness learnt before no longer answers for the
// sessions of the store.
void ForgetLiveSessions() noexcept;

}  // namespace psrl::platform
