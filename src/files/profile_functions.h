// The profile functions over the project's engine, on every platform: reading, listing,
// deleting and writing the sections of INI files with the contract of the Windows function
// each stands for (GetPrivateProfile*W, WritePrivateProfileSectionW, ...): return values,
// buffer sizes, "size - 2 when the list was cut". The buffer-growth logic above them is
// then the same code everywhere. Text is UTF-16 throughout.
//
// The engine is the process's one engine, used by one thread at a time: the thread that
// locked a store or began a run has it until it has ended both. The functions read and
// change the files of the store's folder only in a run while the store is locked
// (LockStore, then BeginRun; psrl::StoreLock takes the lock): every cooperating writer
// takes that lock, so each file is parsed once and trusted until the run ends, and the
// changes land together when it ends. Any other call, on this thread or another (whose
// calls go to an engine of their own, so that they never wait for or see this thread's
// run), reads nothing and changes nothing: a read answers as for a missing file, a change
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lock_outcome.h"

namespace psrl::files {

using platform::LockOutcome;

// The integer value of `key` in `section` of `file`; `defaultValue` when the file,
// section or key is missing or its value is empty (GetPrivateProfileIntW).
uint32_t PrivateProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                           const char16_t* file);

// PrivateProfileInt of a file read on its own, outside the store's lock and every run, as
// it is at this moment (profile::ReadValueOfFile): the reporting switch, which a report
// reads before it takes the store. Never throws: a failure gives `defaultValue`.
uint32_t PrivateProfileIntOfFile(const char16_t* section, const char16_t* key, int32_t defaultValue,
                                 const char16_t* file) noexcept;

// Copies the value of `key` (or `defaultValue` when missing) into `buffer`, cut to
// `size` - 1 characters and zero-terminated. Returns the number of characters copied
// (GetPrivateProfileStringW).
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
// PrivateProfileString call would answer it; the section is found once for all of them.
void PrivateProfileValues(const char16_t* section, ProfileValueRead* reads, size_t count,
                          const char16_t* file);

// PrivateProfileValues for several sections of one file in turn: for sections[i] (a
// zero-terminated name) `reads` are answered as PrivateProfileValues(sections[i], reads,
// count, file) would answer them, then `visit(context, i)` is called, before the next
// section's answers overwrite them; it returns false to stop. `visit` must not call these
// functions. Returns false when reading failed part-way: the sections not visited were not
// read. The file and the keys are taken once for all the sections.
using SectionValuesVisit = bool (*)(void* context, size_t section);
bool PrivateProfileValuesOfSections(const char16_t* const* sections, size_t sectionCount,
                                    ProfileValueRead* reads, size_t count, const char16_t* file,
                                    SectionValuesVisit visit, void* context);

// Writes every section name of `file`, in file order, each followed by a zero, then one
// more zero. Returns the characters written without the final zero, or `size` - 2 when
// the buffer was too small.
uint32_t PrivateProfileSectionNames(char16_t* buffer, uint32_t size, const char16_t* file);

// Deletes the first section named `section` with all its keys; the deletion is made when
// the run ends. Returns false when it failed.
bool PrivateProfileDeleteSection(const char16_t* section, const char16_t* file);

// PrivateProfileDeleteSection for each of `sections` (zero-terminated names) in turn, with
// the same outcome; the file is taken once for all of them.
void PrivateProfileDeleteSections(const char16_t* const* sections, size_t count,
                                  const char16_t* file);

// Sets `key` to `value` in the first section named `section`, adding the section at the
// end of the file and the key at the end of the section when missing
// (WritePrivateProfileStringW). The change is made when the run ends. Returns false when
// it failed or changed nothing. The library never writes; the tools and tests do.
bool PrivateProfileWriteString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* file);

// The form in which this platform's profile functions compare section names: names
// that those functions take for one section have equal keys. Keys may also be equal for
// names the functions would tell apart (a failure gives the empty key), which only makes
// the caller more careful. Never throws.
std::u16string ProfileNameKey(const char16_t* name) noexcept;

// The sections of `file` that the run left out as copies of delivered ones (see LockStore's
// `deliveredRecord`): they go from the file with the run's changes.
size_t CopiesOfDeliveredSections(const char16_t* file);

// ---- One report at a time ----

// Takes the exclusive lock of the session store `store` against other processes: on
// Linux the flock on the store's folder, which every writer of the store takes; on
// Windows a named mutex derived from the store's full path. The files of that folder are
// read and changed under it meanwhile. Waits `waitMilliseconds` at most. One holder per
// process: the caller excludes its other threads first (psrl::StoreLock does both).
// With `deliveredRecord`, the sections deleted from the store are recorded in that file,
// and copies of them that come back are left out and deleted (see
// ProfileEngine::RecordDeletionsOf).
LockOutcome LockStore(const char16_t* store, uint32_t waitMilliseconds,
                      const char16_t* deliveredRecord = nullptr);
void UnlockStore() noexcept;

// ---- Run scope ----

// A run groups the calls of one report, under the store's lock: files are parsed once
// between BeginRun and EndRun, the platform keeps its converters and probes open, and
// changes are made when the run ends. Outside a run the calls read and change nothing.
// Runs nest: the outermost EndRun ends the run. EndRun never throws; with `apply`
// false it drops the changes instead of making them. It returns 0, or the system's error
// code when the changes of a file could not be made (the file is then as it was).
void BeginRun();
uint32_t EndRun(bool apply = true) noexcept;

}  // namespace psrl::files
