/*
 * Turns the folder a user names into a StoreFolder, after checking that its files can be used, and
 * guards what commands then do with it. OpenStoreFolder comes first, since its paths feed the
 * rest: HeldStore locks the store they name, and a LibraryRun, which insists on that lock,
 * brackets the work of the library's engine. RefuseLibraryFile measures a report's output path
 * against the same paths. Failures that a user can cause end as exceptions whose text shows the
 * path concerned.
 */
#include "store_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "arguments.h"
#include "files/profile_functions.h"
#include "files/store_lock.h"
#include "platform/platform.h"
#include "system.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ToShownPath(const fs::path& path) {
  // u8string() yields char8_t, which does not convert to std::string, so the UTF-8 bytes are
  // copied one by one.
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

void CheckFolder(const fs::path& path, const std::string& shown) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) {
    throw RunError("cannot read folder " + Quoted(shown) + ": " + error.message());
  }
  if (!fs::is_directory(status)) {
    throw RunError(Quoted(shown) + " is not a folder");
  }
  // Reading a folder's status does not require the right to list it, so a listing is opened as
  // well, only to see whether that fails.
  const fs::directory_iterator listing(path, error);
  if (error) {
    throw RunError("cannot read folder " + Quoted(shown) + ": " + error.message());
  }
}

// A missing file is fine: the library reads it as empty. True when the file exists.
bool CheckOptionalFile(const fs::path& path, const std::string& shown) {
  std::error_code error;
  const auto status = fs::status(path, error);
  // Tested before `error`, which may be set for a missing file too; the other way round, a missing
  // file would be refused.
  if (status.type() == fs::file_type::not_found) {
    return false;
  }
  if (error) {
    throw RunError("cannot read " + Quoted(shown) + ": " + error.message());
  }
  if (!fs::is_regular_file(status)) {
    throw RunError(Quoted(shown) + " is not a file");
  }
  // A stream need not set errno when it fails to open. Cleared first, a value left by an earlier
  // call cannot pass for the cause, and 0 selects the plain wording.
  errno = 0;
  const std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    throw RunError("cannot read " + Quoted(shown) + ": " +
                   (errno != 0 ? std::strerror(errno) : "cannot open it"));
  }
  return true;
}

// ASCII letters folded: on Windows the names compare so, and a name that differs from the
// library's only in case is not worth writing a report into on Linux either.
std::string Folded(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return folded;
}

// Kept in lower case, because RefuseLibraryFile compares folded names with these.
constexpr const char* kLibraryFileNames[] = {kSessionStoreName, kControlFileName,
                                             kDeliveredRecordName};

}  // namespace

// The exact length is tested first, so prefix and ending cannot overlap and the digit range is
// valid: for "plg.dat" that is 9 + 16 + 4 = 29 characters. Upper-case digits do not match;
// RefuseLibraryFile passes a folded name.
bool IsLibraryTemporaryName(std::string_view name) {
  constexpr size_t kDigits = 16;
  constexpr std::string_view kEnding = ".tmp";
  for (const char* file : kLibraryFileNames) {
    const std::string prefix = std::string(".") + file + ".";
    if (name.size() == prefix.size() + kDigits + kEnding.size() && name.starts_with(prefix) &&
        name.ends_with(kEnding) &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                    name.end() - static_cast<std::ptrdiff_t>(kEnding.size()),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      return true;
    }
  }
  return false;
}

void RefuseLibraryFile(const StoreFolder& folder, const std::string& output) {
  const fs::path path(ToLibraryText(output, "--output"));
  std::error_code error;
  if (fs::is_directory(path, error)) {
    throw RunError("cannot write the report to " + Quoted(output) + ": it is a folder");
  }
  // Where the links lead; a missing file stays as named under its folder's real path.
  const fs::path target = ResolvedPath(path);
  // Resolved like the target, so that a relative or linked spelling of the same folder still
  // compares equal.
  const fs::path storeFolder = ResolvedPath(fs::path(folder.files.sessionStore).parent_path());
  const std::u8string name = target.filename().u8string();
  const std::string folded = Folded(std::string(name.begin(), name.end()));
  bool owned = false;
  // Going by name also covers files that do not exist yet, such as a store still to be created,
  // which the comparison of existing files below cannot recognise.
  if (target.parent_path() == storeFolder) {
    owned = IsLibraryTemporaryName(folded) ||
            std::any_of(std::begin(kLibraryFileNames), std::end(kLibraryFileNames),
                        [&](const char* file) { return folded == file; });
  }
  // The same file under another name (a hard link).
  for (const fs::path& own :
       {fs::path(folder.files.sessionStore), fs::path(folder.files.controlFile)}) {
    std::error_code ignored;
    owned = owned || fs::equivalent(path, own, ignored);
  }
  if (owned) {
    throw RunError("will not write the report to " + Quoted(output) +
                   ": it is the library's own file beside " + Quoted(folder.sessionStore) +
                   ", which a report must not replace; choose another file");
  }
}

StoreFolder OpenStoreFolder(const std::string& folder) {
  const fs::path path(ToLibraryText(folder, "folder name"));
  CheckFolder(path, folder);
  const fs::path controlFile = path / kControlFileName;
  const fs::path sessionStore = path / kSessionStoreName;
  StoreFolder result;
  result.controlFile = ToShownPath(controlFile);
  result.sessionStore = ToShownPath(sessionStore);
  // The result is dropped on purpose: a missing control file is accepted, and only the store's
  // absence is recorded for later.
  CheckOptionalFile(controlFile, result.controlFile);
  result.sessionStoreExists = CheckOptionalFile(sessionStore, result.sessionStore);
  result.files.controlFile = controlFile.u16string();
  result.files.sessionStore = sessionStore.u16string();
  return result;
}

std::string StoreBusyMessage(const StoreFolder& folder, std::chrono::milliseconds waited) {
  // Whole seconds, rounded down: 2000 ms shows as 2, and 1500 ms as 1.
  return Quoted(folder.sessionStore) + " is busy: another report or writer held it for more than " +
         std::to_string(waited.count() / 1000) + " s; nothing was changed";
}

std::string MissingStoreNote(const StoreFolder& folder) {
  return Quoted(folder.sessionStore) + " does not exist: the store has no sessions";
}

HeldStore::HeldStore(const StoreFolder& folder, std::chrono::milliseconds wait) : lock_(wait) {
  // The store is tried only once the threads' lock is held. If either step fails the constructor
  // throws, and lock_, already built, is destroyed with whatever it holds.
  if (!lock_.LockThreads() || !lock_.LockStore(folder.files.sessionStore)) {
    throw RunError(lock_.busy() ? StoreBusyMessage(folder, wait)
                                : "cannot lock " + Quoted(folder.sessionStore) +
                                      ": its folder cannot be opened for the store's lock");
  }
}

// Checks the lock but keeps no reference to it, so the caller must hold it until the run is
// destroyed. Throwing before BeginRun() matters: the destructor does not run for a half-built
// object, and a run begun by then would never end.
LibraryRun::LibraryRun(const StoreLock& held, RunChanges changes) : changes_(changes) {
  if (!held.locked()) {
    // The engine reads and changes nothing without the store's lock.
    throw std::logic_error("a run of the library without the store's lock");
  }
  files::BeginRun();
}

// Also reached when an exception unwinds the scope, so a kApply run asks for its changes to be
// applied even then.
LibraryRun::~LibraryRun() { files::EndRun(changes_ == RunChanges::kApply); }

}  // namespace psrl::tool
