// The folder that a command works on: its control file "psrl.ini" and its session store
// "plg.dat", checked before the library sees them, since the library stays silent.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "files/store_lock.h"
#include "report/report_run.h"

namespace psrl::tool {

inline constexpr char kControlFileName[] = "psrl.ini";
inline constexpr char kSessionStoreName[] = "plg.dat";
// The library's record of the sections it delivered, beside the store.
inline constexpr char kDeliveredRecordName[] = "plg.dat.delivered";

// Whether `name`, a file name in the store's folder, is a temporary file that a change of
// one of the library's files makes there: "." FILE "." 16 hexadecimal digits ".tmp".
bool IsLibraryTemporaryName(std::string_view name);

struct StoreFolder {
  std::string controlFile;  // the paths as shown to the user
  std::string sessionStore;
  bool sessionStoreExists = false;
  ReportFiles files;  // the same paths as the library takes them
};

// Checks that `folder` is a readable folder and that each of its two files is either
// missing or a readable regular file; throws RunError (or UsageError for a name that is
// not UTF-8) otherwise.
StoreFolder OpenStoreFolder(const std::string& folder);

// Throws RunError when `output` (a path, links not yet followed) names a folder, or a
// file that the library owns: the store, psrl.ini, the record of delivered sections or a
// temporary file of theirs, wherever the links lead; the report must never replace them.
void RefuseLibraryFile(const StoreFolder& folder, const std::string& output);

// What the user reads when another report or writer held the store past the wait.
std::string StoreBusyMessage(const StoreFolder& folder,
                             std::chrono::milliseconds waited = kStoreLockWait);

// What psrl says of a folder without a session store: a normal state, worth a mention.
std::string MissingStoreNote(const StoreFolder& folder);

// How long a command that reads the folder, or sets the switch, waits for the store: a
// person is waiting for the answer, and a busy store is worth telling at once.
inline constexpr std::chrono::milliseconds kReadLockWait{2000};

// The store's lock for a command: the library's engine reads and changes the folder's
// files only under it. Throws RunError when another report or writer held the store past
// `wait` (StoreBusyMessage), or when the store cannot be locked at all.
class HeldStore {
 public:
  explicit HeldStore(const StoreFolder& folder, std::chrono::milliseconds wait = kReadLockWait);
  const StoreLock& lock() const { return lock_; }

 private:
  StoreLock lock_;
};

// Whether a run's changes reach the files when it ends. A command that only reads drops
// them: the engine leaves out the copies of delivered sessions it finds, as a report
// would, and only a command that changes the store also deletes them from it.
enum class RunChanges { kApply, kDrop };

// One run of the library's profile engine under the store's lock `held`, for as long as it
// exists: files are parsed once, and changes land together in one replacement when it ends.
class LibraryRun {
 public:
  explicit LibraryRun(const StoreLock& held, RunChanges changes = RunChanges::kApply);
  explicit LibraryRun(const HeldStore& held, RunChanges changes = RunChanges::kApply)
      : LibraryRun(held.lock(), changes) {}
  ~LibraryRun();
  LibraryRun(const LibraryRun&) = delete;
  LibraryRun& operator=(const LibraryRun&) = delete;

 private:
  RunChanges changes_;
};

}  // namespace psrl::tool
