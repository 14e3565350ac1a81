/*
 * Finds out how the library takes a key and its value, and puts into words where that differs from
 * what was written. A name is looked up in one constant table, whose entry says whether the value
 * is an integer and which range it survives in. An integer is read twice, once in 32 bits as the
 * library reads it and once as the number its text spells, and comparing the two gives a verdict
 * that becomes a message. The range has meaning for integer keys alone, so callers test `integer`
 * before they ask for a reading.
 */
#include "session_keys.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>

#include "arguments.h"
#include "files/session_store.h"
#include "profile_engine/profile_name.h"
#include "profile_engine/profile_text.h"

namespace psrl::tool {
namespace {

// Held in 64 bits so that the signed and the unsigned 32-bit limits both compare with the parsed
// number without a change of sign.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kUint32Max = std::numeric_limits<uint32_t>::max();

// The user id and the flags are signed; the seconds are reported unsigned ("%u").
constexpr SessionKey kSessionKeys[] = {
    {kUserIdKey, true, kInt32Min, kInt32Max},
    {kGameNameKey, false, 0, 0},
    {kGameModuleNameKey, false, 0, 0},
    {kGameFullPathKey, false, 0, 0},
    {kStartTimeKey, false, 0, 0},
    {kGamingTimeKey, true, 0, kUint32Max},
    {kActivationFlagKey, true, kInt32Min, kInt32Max},
    {kErrorCodeKey, true, kInt32Min, kInt32Max},
};

// The characters of a value that the integer reader looks at.
constexpr size_t kIntegerReadLength = 29;

// The number that `value` spells in the reader's grammar (blanks, one sign, a lower-case
// 0x/0o/0b prefix, digits), without its 32-bit wrap; nullopt unless the digits reach the
// end of the value. A magnitude beyond 64 bits saturates: it is out of range either way.
std::optional<int64_t> WholeNumber(std::u16string_view value) {
  size_t at = 0;
  while (at < value.size() && value[at] <= u' ') {
    ++at;
  }
  bool negative = false;
  if (at < value.size() && (value[at] == u'+' || value[at] == u'-')) {
    negative = value[at++] == u'-';
  }
  uint32_t base = 10;
  // A prefix needs a character after the 0, so "0" alone is decimal zero, and "010" is decimal
  // ten. "0x" steps over both characters and, with no digit left, ends as nullopt.
  if (at + 1 < value.size() && value[at] == u'0') {
    const char16_t prefix = value[at + 1];
    base = prefix == u'x' ? 16 : prefix == u'o' ? 8 : prefix == u'b' ? 2 : 10;
    if (base != 10) {
      at += 2;
    }
  }
  const size_t digitsBegin = at;
  uint64_t magnitude = 0;
  constexpr uint64_t kSaturated = uint64_t{1} << 62;
  for (; at < value.size(); ++at) {
    const uint32_t digit = profile::ProfileDigitValue(value[at]);
    if (digit >= base) {
      break;
    }
    magnitude = magnitude >= kSaturated ? kSaturated : magnitude * base + digit;
  }
  // "" and "+" have no digits, and "12abc" stops at the 'a' before the end; neither counts as a
  // whole number.
  if (at == digitsBegin || at != value.size()) {
    return std::nullopt;
  }
  const auto number = static_cast<int64_t>(magnitude);
  return negative ? -number : number;
}

}  // namespace

// Written out apart from kSessionKeys: a key added to that table must be added here too, or the
// warnings give an incomplete list.
const char kSessionKeyList[] =
    "UserID, GameName, GameModuleName, GameFullPath, StartTime, GamingTime, IGActived and "
    "ErrorCode";

// The result points into the static table, so it stays valid for the whole run and the caller must
// not free it.
const SessionKey* FindSessionKey(std::u16string_view name) {
  for (const auto& sessionKey : kSessionKeys) {
    if (profile::SameName(name, sessionKey.name)) {
      return &sessionKey;
    }
  }
  return nullptr;
}

IntegerReading ReadIntegerValue(const SessionKey& key, std::u16string_view value) {
  value = profile::TrimProfileText(value);
  const uint32_t bits = profile::ProfileIntFromValue(value, 0);
  IntegerReading reading;
  // The sign of the key's minimum decides how the 32 bits are taken: with all bits set they are -1
  // for a key with a negative minimum, and 4294967295 for kGamingTimeKey.
  reading.value = key.minimum < 0 ? static_cast<int64_t>(static_cast<int32_t>(bits))
                                  : static_cast<int64_t>(bits);
  const std::optional<int64_t> number = WholeNumber(profile::ValueAsReadBack(value));
  // The range is tested before the two readings are compared, because a wrapped number differs as
  // well: 4294967296 for kGamingTimeKey is above 4294967295 and must not be called cut. What is in
  // range and still differs is kCut.
  if (!number) {
    reading.verdict = IntegerReading::Verdict::kNotWhole;
  } else if (*number < key.minimum || *number > key.maximum) {
    reading.verdict = IntegerReading::Verdict::kOutOfRange;
  } else if (*number != reading.value) {
    reading.verdict = IntegerReading::Verdict::kCut;
  }
  return reading;
}

std::string DescribeIntegerReading(const std::string& key, const std::string& text,
                                   const SessionKey& sessionKey, const IntegerReading& reading) {
  const std::string written = key + "='" + text + "'";
  const std::string read = "; the library reads it as " + std::to_string(reading.value);
  switch (reading.verdict) {
    case IntegerReading::Verdict::kAsWritten:
      return {};
    case IntegerReading::Verdict::kNotWhole:
      return written + " is not a whole number" + read;
    case IntegerReading::Verdict::kOutOfRange:
      return written + " is out of range (" + std::to_string(sessionKey.minimum) + " to " +
             std::to_string(sessionKey.maximum) + ")" + read;
    case IntegerReading::Verdict::kCut:
      return written + " is longer than the " + std::to_string(kIntegerReadLength) +
             " characters that the library reads" + read;
  }
  return {};
}

void WarnAboutSessionKeys(const std::vector<std::string>& pairs) {
  for (const auto& pair : pairs) {
    const KeyValue parsed = ParseKeyValue(pair);
    const std::u16string key = ToLibraryText(parsed.key, "key");
    const SessionKey* const sessionKey = FindSessionKey(key);
    if (sessionKey == nullptr) {
      std::cerr << "psrl: warning: the library does not read key '" << parsed.key << "' (it reads "
                << kSessionKeyList << ")\n";
      continue;
    }
    // Text keys have no number to compare, so knowing the key is enough.
    if (!sessionKey->integer) {
      continue;
    }
    const std::u16string value = ToLibraryText(parsed.value, "value");
    const std::string problem =
        DescribeIntegerReading(parsed.key, ToDisplayText(profile::ValueAsReadBack(value)),
                               *sessionKey, ReadIntegerValue(*sessionKey, value));
    if (!problem.empty()) {
      std::cerr << "psrl: warning: " << problem << '\n';
    }
  }
}

}  // namespace psrl::tool
