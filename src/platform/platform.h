// The operating-system services the library uses, and nothing else.
//
// Each service keeps the contract of the Windows function it stands for (return values,
// buffer sizes, "size - 2 when the list was cut"), so the buffer-growth logic above it
// is the same code on every platform. posix/ implements them for Linux, win32/ by
// calling the Windows API. Text is UTF-16 throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lock_outcome.h"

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

// ---- Profile files (GetPrivateProfile*W, WritePrivateProfileSectionW) ----

// The integer value of `key` in `section` of `file`; `defaultValue` when the file,
// section or key is missing or its value is empty.
uint32_t PrivateProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                           const char16_t* file);

// Copies the value of `key` (or `defaultValue` when missing) into `buffer`, cut to
// `size` - 1 characters and zero-terminated. Returns the number of characters copied.
uint32_t PrivateProfileString(const char16_t* section, const char16_t* key,
                              const char16_t* defaultValue, char16_t* buffer, uint32_t size,
                              const char16_t* file);

// One read of PrivateProfileValues: a text read when `buffer` is set (PrivateProfileString
// with `defaultText`, `buffer` and `size`), else an integer read (PrivateProfileInt with
// `defaultNumber`). `result` receives what that function returns.
struct ProfileValueRead {
  const char16_t* key = nullptr;
  int32_t defaultNumber = 0;
  const char16_t* defaultText = nullptr;
  char16_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t result = 0;
};
// Several reads of one section, in order, each answered as its own PrivateProfileInt or
// PrivateProfileString call would answer it (on Windows they are those calls). The
// library's own profile functions find the section once for all of them.
void PrivateProfileValues(const char16_t* section, ProfileValueRead* reads, size_t count,
                          const char16_t* file);

// PrivateProfileValues for several sections of one file in turn: for sections[i] (a
// zero-terminated name) `reads` are answered as PrivateProfileValues(sections[i], reads,
// count, file) would answer them, then `visit(context, i)` is called, before the next
// section's answers overwrite them; it returns false to stop. `visit` must not call the
// platform. Returns false when reading failed part-way: the sections not visited were not
// read. The library's own profile functions take the file and the keys once for all the
// sections (on Windows these are PrivateProfileValues calls, one per section).
using SectionValuesVisit = bool (*)(void* context, size_t section);
bool PrivateProfileValuesOfSections(const char16_t* const* sections, size_t sectionCount,
                                    ProfileValueRead* reads, size_t count, const char16_t* file,
                                    SectionValuesVisit visit, void* context);

// Writes every section name of `file`, in file order, each followed by a zero, then one
// more zero. Returns the characters written without the final zero, or `size` - 2 when
// the buffer was too small.
uint32_t PrivateProfileSectionNames(char16_t* buffer, uint32_t size, const char16_t* file);

// Deletes the first section named `section` with all its keys. Within a run the
// deletion may be deferred to EndRun(). Returns false when it failed.
bool PrivateProfileDeleteSection(const char16_t* section, const char16_t* file);

// PrivateProfileDeleteSection for each of `sections` (zero-terminated names) in turn, with
// the same outcome. The library's own profile functions take the file once for all the
// sections: a report deletes 100,000 sessions at once.
void PrivateProfileDeleteSections(const char16_t* const* sections, size_t count,
                                  const char16_t* file);

// Sets `key` to `value` in the first section named `section`, adding the section at the
// end of the file and the key at the end of the section when missing
// (WritePrivateProfileStringW). Within a run the change may be deferred to EndRun().
// Returns false when it failed. The library never writes; the tools and tests do.
bool PrivateProfileWriteString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* file);

// The form in which this platform's profile functions compare section names: names
// that those functions take for one section have equal keys. Keys may also be equal for
// names the functions would tell apart (a failure gives the empty key), which only makes
// the caller more careful. Never throws.
std::u16string ProfileNameKey(const char16_t* name) noexcept;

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

// ---- One report at a time ----

// Takes the exclusive lock of the session store `store` against other processes: on
// Linux the flock on the store's folder, which every writer of the store takes (changes
// the platform makes to files of that folder meanwhile use it); on Windows a named mutex
// derived from the store's full path. Waits `waitMilliseconds` at most. One holder per process: the
// caller excludes its other threads first (psrl::StoreLock does both).
LockOutcome LockStore(const char16_t* store, uint32_t waitMilliseconds);
void UnlockStore() noexcept;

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

// A run groups the operations of one report: the platform may cache parsed files and
// open converters between BeginRun and EndRun, and apply deferred deletions in EndRun.
// Outside a run every operation stands alone. EndRun never throws; with `apply` false it
// drops the deferred changes instead of making them. It returns 0, or the system's error code when
// the deferred changes of a file could not be made (the file is then as it was).
void BeginRun();
uint32_t EndRun(bool apply = true) noexcept;

}  // namespace psrl::platform
