// The keys of a session section that the library reads, how it reads their values, and
// what psrl add and psrl check say of keys and values that it will not see as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace psrl::tool {

struct SessionKey {
  const char16_t* name;
  bool integer;
  // For integer keys, the values that a report keeps as written; others wrap.
  int64_t minimum;
  int64_t maximum;
};

// "UserID, GameName, ... and ErrorCode": the keys the library reads.
extern const char kSessionKeyList[];

// The key of that name (compared as the profile engine compares names), or nullptr for a
// key the library does not read.
const SessionKey* FindSessionKey(std::u16string_view name);

// What the library makes of an integer key's value as the file holds it.
struct IntegerReading {
  enum class Verdict {
    kAsWritten,   // a whole number in the key's range: read as written
    kNotWhole,    // empty, no digits, or something after them
    kOutOfRange,  // a whole number that wraps at 32 bits
    kCut,         // a whole number longer than the 29 characters the reader takes
  };
  Verdict verdict = Verdict::kAsWritten;
  int64_t value = 0;  // what the library reads, signed or unsigned as the key is
};
IntegerReading ReadIntegerValue(const SessionKey& key, std::u16string_view value);

// "KEY='TEXT' is out of range (A to B); the library reads it as N", and the like; empty
// when the value is read as written.
std::string DescribeIntegerReading(const std::string& key, const std::string& text,
                                   const SessionKey& sessionKey, const IntegerReading& reading);

// Warns on standard error about each of `pairs` (KEY=VALUE, as given to psrl add) whose
// key the library does not read, or whose value it does not read as written.
void WarnAboutSessionKeys(const std::vector<std::string>& pairs);

}  // namespace psrl::tool
