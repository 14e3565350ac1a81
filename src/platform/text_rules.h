// The rules of profile text that differ between platforms, each chosen once per platform
// by the file CMake compiles (posix/text_rules.cpp or win32/text_rules.cpp):
//
//                         Linux                     Windows
//   a file without a      UTF-8, the Linux system   the system ANSI code page (CP_ACP),
//   byte-order mark       encoding                  converted as the profile functions do
//   names fold            A-Z only                  A-Z, and beyond: lower case, then upper
//                                                   case, with the invariant tables
//
// Everything else about profile text (marks, blanks, quotes, integers) is the same on
// both and lives in profile_engine/profile_text.h and encoded_text.h.
#pragma once

#include <string>
#include <string_view>

namespace psrl::platform {

// Whether a file without a byte-order mark is in the system ANSI code page (Windows) or
// in UTF-8 (Linux, whose ANSI code page UTF-8 is).
bool UnmarkedTextIsAnsi();

// The system ANSI code page's bytes as UTF-16, and back (characters it lacks become its
// best fit or its default character). Only called where UnmarkedTextIsAnsi().
std::u16string DecodeAnsi(std::string_view bytes);
std::string EncodeAnsi(std::u16string_view text);

// Whether `byte` starts a character of two bytes in the ANSI code page. Such a byte takes
// the byte after it, when that byte is 0x40 or above (the trail bytes of every Windows
// code page of two-byte characters lie there), so a ']' after it is no bracket. Below 0x40
// (line breaks, blanks, '=', quotes) a byte is always itself: a lead byte before one is
// a character of its own and the line's structure stays that of its bytes.
bool IsAnsiLeadByte(unsigned char byte);
// Whether the ANSI code page has any such byte.
bool AnsiHasLeadBytes();

// A-Z to a-z: the folding of names on every platform, and of the report's tally keys.
constexpr char16_t FoldAsciiLetter(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

// A code unit above U+007F folded as names are compared: two units are the same in a
// name exactly when they fold to the same unit. A unit whose case partners include an
// ASCII letter folds to that letter in lower case, as A-Z fold to a-z.
char16_t FoldNonAsciiNameUnit(char16_t unit);

}  // namespace psrl::platform
