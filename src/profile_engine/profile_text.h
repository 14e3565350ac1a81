// The Windows rules for the text of profile files, in one place: which characters are
// blanks and line breaks, how names and values are trimmed, how a value is copied out
// (quotes, cut), how a default is taken, how an integer is read, and which texts can be
// written so that they read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace psrl::profile {

// U+0009-U+000D, U+001A and U+0020: trimmed from lines, names and values.
constexpr bool IsProfileSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20;
}
constexpr bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }
// The quotes of which one matching outer pair is removed from a value read as text.
constexpr bool IsProfileQuote(char16_t c) { return c == u'"' || c == u'\''; }
// Whether a value of `length` units starting with `first` and ending with `last` loses its
// outer quotes: at least two units, and the same quote at both ends. Any unit type: the
// quotes are ASCII, and in UTF-8 and the ANSI code pages a byte below 0x80 is only ever
// that character (never part of another's bytes).
template <typename Unit>
constexpr bool HasOuterQuotes(size_t length, Unit first, Unit last) {
  return length >= 2 && IsProfileQuote(static_cast<char16_t>(first)) && last == first;
}

// Trims profile spaces from both ends, as lines and names are trimmed.
std::u16string_view TrimProfileText(std::u16string_view text);

// Copies `text` as GetPrivateProfileStringW copies a value: without one pair of matching
// outer quotes ("..." or '...', when the text has at least two characters), cut to
// `size` - 1 characters and zero-terminated. Returns the characters copied; writes
// nothing when `size` is 0 or `buffer` is null.
uint32_t CopyProfileValue(std::u16string_view text, char16_t* buffer, uint32_t size);

// What a reader gets back for a value written as `value`: trimmed, then one pair of
// matching outer quotes removed (uncut).
std::u16string ValueAsReadBack(std::u16string_view value);

// The default value as GetPrivateProfileStringW uses it: trailing spaces removed.
std::u16string_view ProfileDefaultText(const char16_t* defaultValue);

// The integer of a value as GetPrivateProfileIntW reads it: the value as copied into a
// 30-character buffer; empty (or missing) gives `defaultValue`; otherwise leading
// characters up to U+0020 are skipped, then one '+' or '-', a lower-case 0x/0o/0b prefix
// (else base 10), and the digits valid for the base, with 32-bit wrap-around; then the
// sign applies. No digits give 0.
uint32_t ProfileIntFromValue(std::optional<std::u16string_view> value, int32_t defaultValue);
// The value of the digit `c` in an integer of the profile functions (0-9, then a-z or A-Z
// from 10), or 36 when it is none: a digit is valid when its value is below the base.
template <typename Unit>
constexpr uint32_t ProfileDigitValue(Unit c) {
  if (c >= u'0' && c <= u'9') return static_cast<uint32_t>(c - u'0');
  if (c >= u'a' && c <= u'z') return static_cast<uint32_t>(c - u'a' + 10);
  if (c >= u'A' && c <= u'Z') return static_cast<uint32_t>(c - u'A' + 10);
  return 36;
}

// The same for a value already copied as CopyProfileValue copies it into a 30-character
// buffer: `length` units of `text`, of any type that holds the characters' values (UTF-16
// units, or ASCII bytes).
template <typename Unit>
uint32_t ProfileIntFromCopiedUnits(const Unit* text, uint32_t length, int32_t defaultValue) {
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
    const uint32_t digit = ProfileDigitValue(text[i]);
    if (digit >= base) {
      break;
    }
    total = total * base + digit;  // unsigned: wraps at 32 bits
  }
  return negative ? 0u - total : total;
}

// Whether `key` = `value` can be written into `section` so that it reads back: names not
// empty after trimming, no line break anywhere, no '=' in the key and no '[' starting it.
bool IsWritableEntry(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);

}  // namespace psrl::profile
