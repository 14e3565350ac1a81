#include "session_keys.h"

#include <charconv>
#include <cstdint>
#include <iostream>

#include "arguments.h"
#include "files/profile_access.h"
#include "files/session_store.h"
#include "store_folder.h"

namespace psrl::tool {
namespace {

struct SessionKey {
  const char16_t* name;
  bool integer;
};

constexpr SessionKey kSessionKeys[] = {
    {kUserIdKey, true},         {kGameNameKey, false},  {kGameModuleNameKey, false},
    {kGameFullPathKey, false},  {kStartTimeKey, false}, {kGamingTimeKey, true},
    {kActivationFlagKey, true}, {kErrorCodeKey, true},
};

constexpr char kKeyList[] =
    "UserID, GameName, GameModuleName, GameFullPath, StartTime, GamingTime, IGActived and "
    "ErrorCode";

// Keys compare as the profile engine compares them: A-Z without regard to case.
char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

bool SameKey(const std::u16string& key, const char16_t* name) {
  const std::u16string other(name);
  if (key.size() != other.size()) {
    return false;
  }
  for (size_t at = 0; at < key.size(); ++at) {
    if (FoldCase(key[at]) != FoldCase(other[at])) {
      return false;
    }
  }
  return true;
}

const SessionKey* FindSessionKey(const std::u16string& key) {
  for (const auto& sessionKey : kSessionKeys) {
    if (SameKey(key, sessionKey.name)) {
      return &sessionKey;
    }
  }
  return nullptr;
}

// True when `text` is a decimal number (an optional sign, then digits) equal to `value`.
bool IsWholeNumber(const std::string& text, int32_t value) {
  const char* begin = text.data();
  const char* const end = begin + text.size();
  if (begin != end && *begin == '+') {
    ++begin;
  }
  int64_t number = 0;
  const auto [stop, error] = std::from_chars(begin, end, number);
  return begin != end && error == std::errc() && stop == end && number == value;
}

}  // namespace

void WarnAboutSessionKeys(const std::u16string& section, const std::vector<std::string>& pairs,
                          const std::u16string& store) {
  const LibraryRun run;
  for (const auto& pair : pairs) {
    const KeyValue parsed = ParseKeyValue(pair);
    const std::u16string key = ToLibraryText(parsed.key, "key");
    const SessionKey* const sessionKey = FindSessionKey(key);
    if (sessionKey == nullptr) {
      std::cerr << "psrl: warning: the library does not read key '" << parsed.key << "' (it reads "
                << kKeyList << ")\n";
      continue;
    }
    if (!sessionKey->integer) {
      continue;
    }
    // What the library gets: the text as it reads back, and the integer it makes of it.
    const std::string text =
        ToDisplayText(ReadProfileString(section.c_str(), key.c_str(), u"", store));
    const int32_t value = ReadProfileInt(section.c_str(), key.c_str(), 0, store);
    if (!IsWholeNumber(text, value)) {
      std::cerr << "psrl: warning: " << parsed.key << "='" << text
                << "' is not a whole number; the library reads it as " << value << '\n';
    }
  }
}

}  // namespace psrl::tool
