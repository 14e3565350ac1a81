// How section and key names compare, in every form they take: the caller's UTF-16 text
// and the bytes of a file in any of its encodings.
//
// Names are trimmed, then compared case-insensitively: A-Z fold to a-z, and other units
// as the platform folds them (platform/text_rules.h: not at all on Linux, with Windows'
// tables on Windows). Equal names hash equally whatever their form, so one
// hash table serves names from the file and names asked for; the hash is keyed per
// process (name_hash.h), so a file cannot be written to make its names collide.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text_rules.h"
#include "profile_engine/encoded_text.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {

inline char16_t FoldNameUnit(char16_t c) {
  return c < 0x80 ? platform::FoldAsciiLetter(c) : platform::FoldNonAsciiNameUnit(c);
}
std::u16string FoldName(std::u16string_view name);
// Whether two names given as text are the same name (trimmed and folded).
bool SameName(std::u16string_view one, std::u16string_view other);

// The hash of the name at [begin, end) of a file, and whether two names of one file are
// the same name.
uint32_t HashNameIn(const EncodedText& text, uint32_t begin, uint32_t end);
bool SameNameIn(const EncodedText& text, uint32_t begin, uint32_t end, uint32_t otherBegin,
                uint32_t otherEnd);

// A name asked for, prepared for comparisons with the names of a file of one encoding.
// An ASCII name (every name this library reads) is kept as a view of the caller's text
// and folded as it is compared, so preparing and comparing it copies and allocates
// nothing; any other name is folded, and compared with a name of a file of one-byte units
// (UTF-8, ANSI) by that name's folded text, whatever its length in bytes: on Windows the
// folding reaches beyond ASCII, and an ANSI code page may spend two bytes on a letter. An
// ASCII name's view lives as long as the caller's text.
//
// An ASCII name finds only names of as many units; on Windows four letters outside ASCII
// fold into it (U+0130, U+0131, U+017F, U+212A), which in UTF-8 or an ANSI code page of
// two-byte characters take more bytes: an ASCII name asked for does not find them there.
// The names of one file still group by the full folding.
class ProfileName {
 public:
  ProfileName(std::u16string_view name, ProfileEncoding encoding);

  // ByteLengthIn for a name whose length in bytes varies: every length may match.
  static constexpr uint32_t kAnyByteLength = UINT32_MAX - 1;

  bool empty() const { return isAscii_ ? ascii_.empty() : folded_->text.empty(); }
  uint32_t hash() const;
  // Whether the name at [begin, end) of `text` is this name.
  bool Matches(const EncodedText& text, uint32_t begin, uint32_t end) const;
  // The length in bytes that a name of `text` must have to be this name (UINT32_MAX when
  // none can be, kAnyByteLength when it varies): a lookup compares it before it calls Matches,
  // which rules out most names of a section without a call.
  uint32_t ByteLengthIn(const EncodedText& text) const {
    if (isAscii_) {
      return static_cast<uint32_t>(ascii_.size()) * text.unit();
    }
    return NonAsciiByteLengthIn(text);
  }
  // The folded first unit of an ASCII name, which the first unit of a name of any file
  // must fold to for a match; 0 for other names (no such quick test).
  char16_t FoldedFirstAsciiUnit() const {
    return isAscii_ && !ascii_.empty() ? platform::FoldAsciiLetter(ascii_.front()) : u'\0';
  }
  // Whether `other` is the same name.
  bool SameAs(const ProfileName& other) const;

 private:
  struct NonAscii {
    std::u16string text;  // folded
  };

  uint32_t NonAsciiByteLengthIn(const EncodedText& text) const;

  // A short ASCII name's bytes, compared with a UTF-8 file's bytes at once; names this
  // library asks for (section and key names) fit.
  static constexpr size_t kNarrowLength = 32;

  std::u16string_view ascii_;  // the trimmed name, when isAscii_
  bool isAscii_ = false;
  std::array<char, kNarrowLength> narrow_{};  // ascii_'s bytes, when it is this short
  std::unique_ptr<const NonAscii> folded_;    // otherwise; kept apart to keep names small
};

}  // namespace psrl::profile
