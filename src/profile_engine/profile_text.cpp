#include "profile_engine/profile_text.h"

#include <algorithm>

namespace psrl::profile {
namespace {

constexpr uint32_t kIntegerTextSize = 30;  // GetPrivateProfileIntW's own buffer

bool HasLineBreak(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), IsLineBreak);
}

std::u16string_view WithoutOuterQuotes(std::u16string_view text) {
  if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') &&
      text.back() == text.front()) {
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
  text = WithoutOuterQuotes(text);
  const auto count = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
  std::copy_n(text.data(), count, buffer);
  buffer[count] = 0;
  return count;
}

std::u16string ValueAsReadBack(std::u16string_view value) {
  return std::u16string(WithoutOuterQuotes(TrimProfileText(value)));
}

std::u16string_view ProfileDefaultText(const char16_t* defaultValue) {
  std::u16string_view text = defaultValue == nullptr ? u"" : defaultValue;
  while (!text.empty() && text.back() == u' ') {
    text.remove_suffix(1);
  }
  return text;
}

uint32_t ProfileIntFromValue(std::optional<std::u16string_view> value, int32_t defaultValue) {
  char16_t text[kIntegerTextSize];
  const uint32_t length = CopyProfileValue(value.value_or(u""), text, kIntegerTextSize);
  return ProfileIntFromCopiedText(text, length, defaultValue);
}

uint32_t ProfileIntFromCopiedText(const char16_t* text, uint32_t length, int32_t defaultValue) {
  if (length == 0) {
    return static_cast<uint32_t>(defaultValue);
  }

  uint32_t i = 0;
  while (i < length && text[i] <= u' ') {
    ++i;
  }
  bool negative = false;
  if (i < length && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i++] == u'-';
  }
  uint32_t base = 10;
  if (i + 1 < length && text[i] == u'0') {
    const char16_t prefix = text[i + 1];
    base = prefix == u'x' ? 16 : prefix == u'o' ? 8 : prefix == u'b' ? 2 : 10;
    if (base != 10) {
      i += 2;
    }
  }
  uint32_t total = 0;
  for (; i < length; ++i) {
    const char16_t c = text[i];
    uint32_t digit = base;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'z') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'Z') {
      digit = c - u'A' + 10;
    }
    if (digit >= base) {
      break;
    }
    total = total * base + digit;  // unsigned: wraps at 32 bits
  }
  return negative ? 0u - total : total;
}

bool IsWritableEntry(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value) {
  section = TrimProfileText(section);
  key = TrimProfileText(key);
  return !section.empty() && !key.empty() && !HasLineBreak(section) && !HasLineBreak(key) &&
         !HasLineBreak(value) && key.find(u'=') == std::u16string_view::npos && key.front() != u'[';
}

}  // namespace psrl::profile
