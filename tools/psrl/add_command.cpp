// psrl add: writes one session section as the recorder does, every key in one run of
// the profile engine so that they land together under its lock.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "files/profile_functions.h"
#include "files/store_lock.h"
#include "platform/platform.h"
#include "profile_engine/profile_name.h"
#include "profile_engine/profile_text.h"
#include "session_keys.h"
#include "store_folder.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

struct Entry {
  std::u16string libraryKey;
  std::u16string libraryValue;
};

std::vector<Entry> ParseEntries(const std::vector<std::string>& pairs) {
  std::vector<Entry> entries;
  for (const auto& pair : pairs) {
    KeyValue parsed = ParseKeyValue(pair);
    Entry entry{ToLibraryText(parsed.key, "key"), ToLibraryText(parsed.value, "value")};
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& earlier) {
          return profile::SameName(earlier.libraryKey, entry.libraryKey);
        })) {
      throw UsageError("key '" + parsed.key + "' is given twice");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// True when `key` of `section` reads back as `value` was written.
bool ReadsBack(const std::u16string& section, const Entry& entry, const std::u16string& file) {
  static constexpr char16_t kMissing[] = u"\x1Fmissing\x1F";
  const std::u16string expected = profile::ValueAsReadBack(entry.libraryValue);
  std::vector<char16_t> buffer(
      std::max(expected.size(), std::char_traits<char16_t>::length(kMissing)) + 2, u'\0');
  files::PrivateProfileString(section.c_str(), entry.libraryKey.c_str(), kMissing, buffer.data(),
                              static_cast<uint32_t>(buffer.size()), file.c_str());
  // The text ends at its zero; a longer value fills the buffer past `expected`.
  return std::u16string(buffer.data()) == expected;
}

}  // namespace

int RunAddCommand(const AddOptions& options) {
  CheckSectionName(options.name);
  if (options.pairs.empty()) {
    throw UsageError("add: no KEY=VALUE given; e.g. psrl add " + options.name +
                     " UserID=7 GameName=Chess GamingTime=300");
  }
  const std::vector<Entry> entries = ParseEntries(options.pairs);
  const StoreFolder folder = OpenStoreFolder(options.folder);
  const std::u16string section = ToLibraryText(options.name, "session name");
  const std::u16string& store = folder.files.sessionStore;

  // Written as the recorder writes, under the store's lock: never between a report's
  // listing and its reads. A report may hold the store for long: the writer waits for it.
  StoreLock lock(kWriterLockWait);
  bool locked = lock.LockThreads() && lock.LockStore(store, kStoreLockWait);
  if (!locked && lock.busy()) {
    std::cerr << "psrl: the store is busy (a report or another writer holds it); waiting up to "
              << std::chrono::duration_cast<std::chrono::minutes>(kWriterLockWait).count()
              << " minutes\n";
    locked = lock.LockStore(store);
  }
  if (!locked) {
    throw RunError(lock.busy() ? StoreBusyMessage(folder, kWriterLockWait)
                               : "cannot write session '" + options.name + "' to '" +
                                     folder.sessionStore + "'");
  }
  bool accepted = true;
  {
    const LibraryRun run(lock);
    for (const auto& entry : entries) {
      accepted = files::PrivateProfileWriteString(section.c_str(), entry.libraryKey.c_str(),
                                                  entry.libraryValue.c_str(), store.c_str()) &&
                 accepted;
    }
  }
  // The run applies its changes as it ends, silently: read them back to know.
  bool written = accepted;
  if (written) {
    const LibraryRun run(lock);
    written = std::all_of(entries.begin(), entries.end(),
                          [&](const Entry& e) { return ReadsBack(section, e, store); });
  }
  if (!written) {
    throw RunError("cannot write session '" + options.name + "' to '" + folder.sessionStore + "'");
  }
  WarnAboutSessionKeys(options.pairs);
  std::cerr << "psrl: wrote session '" << options.name << "' (" << entries.size()
            << (entries.size() == 1 ? " key" : " keys") << ") to '" << folder.sessionStore << "'\n";
  return 0;
}

}  // namespace psrl::tool
