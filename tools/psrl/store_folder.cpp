#include "store_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "arguments.h"
#include "files/profile_functions.h"
#include "files/store_lock.h"
#include "platform/platform.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ToShownPath(const fs::path& path) {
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
  const fs::directory_iterator listing(path, error);
  if (error) {
    throw RunError("cannot read folder " + Quoted(shown) + ": " + error.message());
  }
}

// A missing file is fine: the library reads it as empty. True when the file exists.
bool CheckOptionalFile(const fs::path& path, const std::string& shown) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    return false;
  }
  if (error) {
    throw RunError("cannot read " + Quoted(shown) + ": " + error.message());
  }
  if (!fs::is_regular_file(status)) {
    throw RunError(Quoted(shown) + " is not a file");
  }
  errno = 0;
  const std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    throw RunError("cannot read " + Quoted(shown) + ": " +
                   (errno != 0 ? std::strerror(errno) : "cannot open it"));
  }
  return true;
}

}  // namespace

StoreFolder OpenStoreFolder(const std::string& folder) {
  const fs::path path(ToLibraryText(folder, "folder name"));
  CheckFolder(path, folder);
  const fs::path controlFile = path / kControlFileName;
  const fs::path sessionStore = path / kSessionStoreName;
  StoreFolder result;
  result.controlFile = ToShownPath(controlFile);
  result.sessionStore = ToShownPath(sessionStore);
  CheckOptionalFile(controlFile, result.controlFile);
  result.sessionStoreExists = CheckOptionalFile(sessionStore, result.sessionStore);
  result.files.controlFile = controlFile.u16string();
  result.files.sessionStore = sessionStore.u16string();
  return result;
}

std::string StoreBusyMessage(const StoreFolder& folder, std::chrono::milliseconds waited) {
  return Quoted(folder.sessionStore) + " is busy: another report or writer held it for more than " +
         std::to_string(waited.count() / 1000) + " s; nothing was changed";
}

std::string MissingStoreNote(const StoreFolder& folder) {
  return Quoted(folder.sessionStore) + " does not exist: the store has no sessions";
}

HeldStore::HeldStore(const StoreFolder& folder, std::chrono::milliseconds wait) : lock_(wait) {
  if (!lock_.LockThreads() || !lock_.LockStore(folder.files.sessionStore)) {
    throw RunError(lock_.busy() ? StoreBusyMessage(folder, wait)
                                : "cannot lock " + Quoted(folder.sessionStore) +
                                      ": its folder cannot be opened for the store's lock");
  }
}

LibraryRun::LibraryRun(const StoreLock& held, RunChanges changes) : changes_(changes) {
  if (!held.locked()) {
    // The engine reads and changes nothing without the store's lock.
    throw std::logic_error("a run of the library without the store's lock");
  }
  files::BeginRun();
}

LibraryRun::~LibraryRun() { files::EndRun(changes_ == RunChanges::kApply); }

}  // namespace psrl::tool
