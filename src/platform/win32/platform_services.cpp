// The platform services on Windows: each one calls the Windows function it stands for.
// char16_t and wchar_t are both UTF-16 code units here, so text passes by a cast.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fnv1a.h"
#include "platform/platform.h"
#include "platform/profile_value_reads.h"

namespace psrl::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 code unit on Windows");

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

// Full access to an event (EVENT_ALL_ACCESS).
constexpr DWORD kEventAllAccess = 0x1F0003;

// The store's mutex, held from LockStore to UnlockStore by the thread that took it.
HANDLE storeMutex = nullptr;

// What names the file at `path` whatever link it is reached through: the final path of
// an existing file (symbolic links followed), or, for a file with several hard links,
// its volume and file index. Empty when the file cannot be opened.
std::wstring LinkedFileIdentity(const std::wstring& path) {
  // No access asked for: the attributes can be read whatever other processes share.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {};
  }
  std::wstring identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) != FALSE && info.nNumberOfLinks > 1) {
    wchar_t text[64];
    swprintf(text, std::size(text), L"file#%08lx#%08lx%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
    identity = text;
  } else {
    const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed > 0) {
      identity.resize(needed);
      const DWORD length =
          GetFinalPathNameByHandleW(file, identity.data(), needed, FILE_NAME_NORMALIZED);
      identity.resize(length > 0 && length < needed ? length : 0);
    }
    // Without the prefix of the final form, a plain file's final path is its full path:
    // the name is the same before and after the file exists.
    if (identity.starts_with(L"\\\\?\\UNC\\")) {
      identity.replace(0, 8, L"\\\\");
    } else if (identity.starts_with(L"\\\\?\\")) {
      identity.erase(0, 4);
    }
  }
  CloseHandle(file);
  return identity;
}

// The mutex name of a store: its full path (its final path when it exists, so that
// symbolic links lead to one name; its file identity when it has several hard links)
// upper-cased, as Windows compares paths, with '/' for '\\', which object names cannot
// hold. A path too long for an object name is named by its length and hash instead.
std::wstring StoreMutexName(const char16_t* store) {
  std::wstring path(Wide(store));
  std::wstring identity = LinkedFileIdentity(path);
  if (identity.starts_with(L"file#")) {
    return L"psrl-store-" + identity;
  }
  if (!identity.empty()) {
    path = std::move(identity);
  }
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed > 0) {
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length > 0 && length < needed) {
      full.resize(length);
      path = std::move(full);
    }
  }
  if (!path.empty()) {
    std::wstring upper(path.size(), L'\0');
    const int length =
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, path.c_str(), static_cast<int>(path.size()),
                     upper.data(), static_cast<int>(upper.size()));
    if (length == static_cast<int>(path.size())) {
      path = std::move(upper);
    }
  }
  std::replace(path.begin(), path.end(), L'\\', L'/');
  constexpr size_t kLongestPathInName = 200;  // object names end at MAX_PATH characters
  if (path.size() <= kLongestPathInName) {
    return L"psrl-store:" + path;
  }
  const uint64_t hash = Fnv1a64(std::wstring_view(path));  // over the UTF-16 units
  wchar_t suffix[48];
  swprintf(suffix, 48, L"%zu#%016llx", path.size(), static_cast<unsigned long long>(hash));
  return std::wstring(L"psrl-store#") + suffix;
}

}  // namespace

const char16_t kPathSeparator = u'\\';
const char* const kLibraryModuleName = "psrl.dll";
const bool kChangesWaitForEndOfRun = false;

ModuleHandle FindLoadedModule(const char* fileName) { return GetModuleHandleA(fileName); }

uint32_t QueryModulePath(ModuleHandle module, char16_t* buffer, uint32_t size) {
  return GetModuleFileNameW(static_cast<HMODULE>(const_cast<void*>(module)), Wide(buffer), size);
}

uint32_t PrivateProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                           const char16_t* file) {
  return GetPrivateProfileIntW(Wide(section), Wide(key), defaultValue, Wide(file));
}

uint32_t PrivateProfileString(const char16_t* section, const char16_t* key,
                              const char16_t* defaultValue, char16_t* buffer, uint32_t size,
                              const char16_t* file) {
  return GetPrivateProfileStringW(Wide(section), Wide(key), Wide(defaultValue), Wide(buffer), size,
                                  Wide(file));
}

void PrivateProfileValues(const char16_t* section, ProfileValueRead* reads, size_t count,
                          const char16_t* file) {
  ReadProfileValuesOneByOne(section, reads, count, file);
}

bool PrivateProfileValuesOfSections(const char16_t* const* sections, size_t sectionCount,
                                    ProfileValueRead* reads, size_t count, const char16_t* file,
                                    SectionValuesVisit visit, void* context) {
  return ReadSectionsValuesOneByOne(sections, sectionCount, reads, count, file, visit, context);
}

uint32_t PrivateProfileSectionNames(char16_t* buffer, uint32_t size, const char16_t* file) {
  return GetPrivateProfileSectionNamesW(Wide(buffer), size, Wide(file));
}

bool PrivateProfileDeleteSection(const char16_t* section, const char16_t* file) {
  return WritePrivateProfileSectionW(Wide(section), nullptr, Wide(file)) != FALSE;
}

void PrivateProfileDeleteSections(const char16_t* const* sections, size_t count,
                                  const char16_t* file) {
  for (size_t index = 0; sections != nullptr && index < count; ++index) {
    PrivateProfileDeleteSection(sections[index], file);
  }
}

bool PrivateProfileWriteString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* file) {
  return WritePrivateProfileStringW(Wide(section), Wide(key), Wide(value), Wide(file)) != FALSE;
}

std::u16string ProfileNameKey(const char16_t* name) noexcept {
  if (name == nullptr) {
    return {};
  }
  try {
    // Trimmed as the profile functions trim names, then mapped to lower case and back to
    // upper case with the invariant tables: names that differ only in case, including
    // letters whose upper and lower forms do not map back (U+212A KELVIN SIGN, U+0131
    // dotless i), then share a key.
    std::wstring_view text(Wide(name));
    const auto isSpace = [](wchar_t c) {
      return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20;
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    std::wstring key(text);
    for (const DWORD mapping : {DWORD{LCMAP_LOWERCASE}, DWORD{LCMAP_UPPERCASE}}) {
      if (key.empty()) break;
      const int size = static_cast<int>(key.size());
      const int needed = LCMapStringW(LOCALE_INVARIANT, mapping, key.c_str(), size, nullptr, 0);
      if (needed <= 0) return {};
      std::wstring mapped(static_cast<size_t>(needed), L'\0');
      if (LCMapStringW(LOCALE_INVARIANT, mapping, key.c_str(), size, mapped.data(), needed) !=
          needed) {
        return {};
      }
      key = std::move(mapped);
    }
    return std::u16string(reinterpret_cast<const char16_t*>(key.data()), key.size());
  } catch (...) {
    return {};
  }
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

StoreLockResult LockStore(const char16_t* store, uint32_t waitMilliseconds) {
  if (store == nullptr || storeMutex != nullptr) {
    return StoreLockResult::kFailed;
  }
  try {
    const std::wstring name = StoreMutexName(store);
    // Global\ reaches the processes of every session of the machine; a caller without the
    // right to create global objects falls back to its own session's namespace.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
    if (mutex == nullptr) {
      mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    }
    if (mutex == nullptr) {
      return StoreLockResult::kFailed;
    }
    const DWORD waited = WaitForSingleObject(mutex, waitMilliseconds);
    // An abandoned mutex was held by a thread that ended without releasing it: the store
    // is as that holder left it, which a report can take as it is.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(mutex);
      return waited == WAIT_TIMEOUT ? StoreLockResult::kTimedOut : StoreLockResult::kFailed;
    }
    storeMutex = mutex;
    return StoreLockResult::kLocked;
  } catch (...) {
    return StoreLockResult::kFailed;
  }
}

void UnlockStore() noexcept {
  if (storeMutex != nullptr) {
    ReleaseMutex(storeMutex);
    CloseHandle(storeMutex);
    storeMutex = nullptr;
  }
}

void SetCallerError(uint32_t code) noexcept { SetLastError(code); }

void CallInForkedChild(void (* /*reset*/)() noexcept) {}

// The Windows functions keep no state between calls that a run would have to bound.
void BeginRun() {}
uint32_t EndRun(bool /*apply*/) noexcept { return 0; }

}  // namespace psrl::platform
