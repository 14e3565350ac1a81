/*
 * Trims, unquotes, copies and checks the text of profile entries. Trimming and unquoting only
 * narrow a view, so their results last no longer than the caller's text. Integers go through the
 * same copy as strings, so both lose quotes and get cut alike.
 */
#include "profile_engine/profile_text.h"

#include <algorithm>

namespace psrl::profile {
namespace {

constexpr uint32_t kIntegerTextSize = 30;  // GetPrivateProfileIntW's own buffer

bool HasLineBreak(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), IsLineBreak);
}

std::u16string_view WithoutOuterQuotes(std::u16string_view text) {
  if (!text.empty() && HasOuterQuotes(text.size(), text.front(), text.back())) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

std::u16string_view TrimProfileText(std::u16string_view text) {
  while (!text.empty() && IsProfileSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsProfileSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

uint32_t CopyProfileValue(std::u16string_view text, char16_t* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  // Quotes go before the cut: "abcd" in double quotes with `size` 4 gives abc, with no quote using
  // up room.
  text = WithoutOuterQuotes(text);
  const auto count = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
  std::copy_n(text.data(), count, buffer);
  buffer[count] = 0;
  return count;
}

std::u16string ValueAsReadBack(std::u16string_view value) {
  // Trimming first exposes the quotes to removal; blanks inside them survive.
  return std::u16string(WithoutOuterQuotes(TrimProfileText(value)));
}

std::u16string_view ProfileDefaultText(const char16_t* defaultValue) {
  std::u16string_view text = defaultValue == nullptr ? u"" : defaultValue;
  // Only U+0020 goes, and only at the end: tabs and leading spaces stay.
  while (!text.empty() && text.back() == u' ') {
    text.remove_suffix(1);
  }
  return text;
}

uint32_t ProfileIntFromValue(std::optional<std::u16string_view> value, int32_t defaultValue) {
  char16_t text[kIntegerTextSize];
  // At most 29 characters count. A missing value, an empty one and a bare pair of quotes all copy
  // as length 0 and so give `defaultValue`.
  const uint32_t length = CopyProfileValue(value.value_or(u""), text, kIntegerTextSize);
  return ProfileIntFromCopiedUnits(text, length, defaultValue);
}

bool IsWritableEntry(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value) {
  section = TrimProfileText(section);
  key = TrimProfileText(key);
  // Line breaks at the ends of names were trimmed above, but `value` is untrimmed, so even a
  // trailing one refuses it. `key.front()` relies on the earlier empty test.
  return !section.empty() && !key.empty() && !HasLineBreak(section) && !HasLineBreak(key) &&
         !HasLineBreak(value) && key.find(u'=') == std::u16string_view::npos && key.front() != u'[';
}

}  // namespace psrl::profile
