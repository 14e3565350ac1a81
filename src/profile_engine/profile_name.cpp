#include "profile_engine/profile_name.h"

#include <algorithm>
#include <cstring>

#include "platform/text_rules.h"
#include "profile_engine/name_hash.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {
namespace {

uint32_t HashFolded(std::u16string_view folded) {
  NameHasher hasher;
  for (const char16_t c : folded) {
    hasher.Add(c);
  }
  return hasher.Finish();
}

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool IsAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// For bytes below 0x80, which are ASCII in UTF-8 and every ANSI code page.
char16_t FoldedByte(char c) { return platform::FoldAsciiLetter(static_cast<unsigned char>(c)); }

// Whether the name at [begin, end) of a file of one-byte units reads as `folded` once folded.
bool DecodedNameIs(const EncodedText& text, uint32_t begin, uint32_t end,
                   std::u16string_view folded) {
  const std::u16string name = text.Decode(begin, end);
  return std::equal(name.begin(), name.end(), folded.begin(), folded.end(),
                    [](char16_t a, char16_t b) { return FoldNameUnit(a) == b; });
}

}  // namespace

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), FoldNameUnit);
  return folded;
}

bool SameName(std::u16string_view one, std::u16string_view other) {
  one = TrimProfileText(one);
  other = TrimProfileText(other);
  return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                    [](char16_t a, char16_t b) { return FoldNameUnit(a) == FoldNameUnit(b); });
}

uint32_t HashNameIn(const EncodedText& text, uint32_t begin, uint32_t end) {
  NameHasher hasher;
  if (text.IsUtf16()) {
    for (uint32_t at = begin; at < end; at += 2) {
      hasher.Add(FoldNameUnit(text.UnitAt(at)));
    }
    return hasher.Finish();
  }
  const std::string_view name = text.Bytes(begin, end);
  if (!IsAscii(name)) {
    return HashFolded(FoldName(text.Decode(begin, end)));
  }
  hasher.AddAsciiBytes(name.data(), name.size());
  return hasher.Finish();
}

bool SameNameIn(const EncodedText& text, uint32_t begin, uint32_t end, uint32_t otherBegin,
                uint32_t otherEnd) {
  const uint32_t length = end - begin;
  if (text.IsUtf16()) {
    if (otherEnd - otherBegin != length) {
      return false;
    }
    for (uint32_t i = 0; i < length; i += 2) {
      if (FoldNameUnit(text.UnitAt(begin + i)) != FoldNameUnit(text.UnitAt(otherBegin + i))) {
        return false;
      }
    }
    return true;
  }
  // ASCII bytes are their own text; any other name is compared as the text it reads as.
  const std::string_view first = text.Bytes(begin, end);
  const std::string_view second = text.Bytes(otherBegin, otherEnd);
  if (IsAscii(first) && IsAscii(second)) {
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                      [](char a, char b) { return FoldedByte(a) == FoldedByte(b); });
  }
  return DecodedNameIs(text, begin, end, FoldName(text.Decode(otherBegin, otherEnd)));
}

// One form serves every encoding: names of one-byte files are compared as their text.
ProfileName::ProfileName(std::u16string_view name, ProfileEncoding /*encoding*/) {
  name = TrimProfileText(name);
  if (IsAscii(name)) {
    ascii_ = name;
    isAscii_ = true;
    if (name.size() <= kNarrowLength) {
      std::copy(name.begin(), name.end(), narrow_.begin());
    }
    return;
  }
  auto folded = std::make_unique<NonAscii>();
  folded->text = FoldName(name);
  folded_ = std::move(folded);
}

uint32_t ProfileName::hash() const {
  if (!isAscii_) {
    return HashFolded(folded_->text);
  }
  NameHasher hasher;
  for (const char16_t c : ascii_) {
    hasher.Add(platform::FoldAsciiLetter(c));
  }
  return hasher.Finish();
}

uint32_t ProfileName::NonAsciiByteLengthIn(const EncodedText& text) const {
  if (text.IsUtf16()) {
    return static_cast<uint32_t>(folded_->text.size() * 2);
  }
  return kAnyByteLength;
}

bool ProfileName::Matches(const EncodedText& text, uint32_t begin, uint32_t end) const {
  const uint32_t unit = text.unit();
  if (isAscii_) {
    // A file name that reads as this ASCII text has exactly its units: any byte of
    // UTF-8 above 0x7F decodes to a character above U+007F.
    if (end - begin != ascii_.size() * unit) {
      return false;
    }
    if (unit == 1) {
      const std::string_view bytes = text.Bytes(begin, end);
      // Names are mostly asked for in the case the file has them: compared exactly first,
      // then folded.
      if (ascii_.size() <= kNarrowLength &&
          std::memcmp(bytes.data(), narrow_.data(), ascii_.size()) == 0) {
        return true;
      }
      for (size_t i = 0; i < ascii_.size(); ++i) {
        if (FoldedByte(bytes[i]) != platform::FoldAsciiLetter(ascii_[i])) {
          // A byte above 0x7F may still read as a letter that folds into ASCII (on
          // Windows, a one-byte U+0130 or U+0131 of an ANSI code page).
          return static_cast<unsigned char>(bytes[i]) >= 0x80 &&
                 SameName(text.Decode(begin, end), ascii_);
        }
      }
      return true;
    }
    for (size_t i = 0; i < ascii_.size(); ++i) {
      if (FoldNameUnit(text.UnitAt(begin + static_cast<uint32_t>(i * unit))) !=
          platform::FoldAsciiLetter(ascii_[i])) {
        return false;
      }
    }
    return true;
  }
  const std::u16string_view folded = folded_->text;
  if (text.IsUtf16()) {
    if ((end - begin) / 2 != folded.size()) {
      return false;
    }
    for (size_t i = 0; i < folded.size(); ++i) {
      if (FoldNameUnit(text.UnitAt(begin + static_cast<uint32_t>(2 * i))) != folded[i]) {
        return false;
      }
    }
    return true;
  }
  return DecodedNameIs(text, begin, end, folded);
}

bool ProfileName::SameAs(const ProfileName& other) const {
  if (isAscii_ && other.isAscii_) {
    return SameName(ascii_, other.ascii_);
  }
  // On Windows a letter outside ASCII may fold into it (U+212A KELVIN SIGN is k).
  const auto folded = [](const ProfileName& name) {
    return name.isAscii_ ? FoldName(name.ascii_) : name.folded_->text;
  };
  return folded(*this) == folded(other);
}

}  // namespace psrl::profile
