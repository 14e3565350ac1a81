#include "profile_engine/profile_name.h"

#include <algorithm>
#include <cstring>

#include "profile_engine/name_hash.h"
#include "profile_engine/profile_text.h"
#include "profile_engine/utf8.h"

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

char16_t FoldedByte(char c) { return FoldNameUnit(static_cast<unsigned char>(c)); }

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
    return HashFolded(FoldName(DecodeUtf8(name)));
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
  // UTF-8 decodes losslessly (invalid bytes to their own escapes), so different bytes are
  // different text; folding changes ASCII bytes only, which decode as themselves wherever
  // they stand. Equal folded bytes are therefore exactly equal folded text.
  const std::string_view first = text.Bytes(begin, end);
  const std::string_view second = text.Bytes(otherBegin, otherEnd);
  return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                    [](char a, char b) { return FoldedByte(a) == FoldedByte(b); });
}

ProfileName::ProfileName(std::u16string_view name, ProfileEncoding encoding) {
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
  const bool utf16 = encoding == ProfileEncoding::kUtf16Le || encoding == ProfileEncoding::kUtf16Be;
  if (!utf16) {
    // Decoding is one-to-one and commutes with the folding, so a name of the file reads
    // as this name exactly when its folded bytes are the bytes this name decodes from.
    // A name that no bytes decode to (a lone surrogate outside the byte escapes, or
    // escapes that form UTF-8) matches no name of the file.
    std::string utf8 = EncodeUtf8(folded->text);
    folded->byteComparable = DecodeUtf8(utf8) == folded->text;
    if (folded->byteComparable) {
      folded->utf8 = std::move(utf8);
    }
  }
  folded_ = std::move(folded);
}

uint32_t ProfileName::hash() const {
  if (!isAscii_) {
    return HashFolded(folded_->text);
  }
  NameHasher hasher;
  for (const char16_t c : ascii_) {
    hasher.Add(FoldNameUnit(c));
  }
  return hasher.Finish();
}

uint32_t ProfileName::NonAsciiByteLengthIn(const EncodedText& text) const {
  if (text.IsUtf16()) {
    return static_cast<uint32_t>(folded_->text.size() * 2);
  }
  return folded_->byteComparable ? static_cast<uint32_t>(folded_->utf8.size()) : UINT32_MAX;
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
        if (FoldedByte(bytes[i]) != FoldNameUnit(ascii_[i])) {
          return false;
        }
      }
      return true;
    }
    for (size_t i = 0; i < ascii_.size(); ++i) {
      if (FoldNameUnit(text.UnitAt(begin + static_cast<uint32_t>(i * unit))) !=
          FoldNameUnit(ascii_[i])) {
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
  if (!folded_->byteComparable) {
    return false;
  }
  const std::string_view utf8 = folded_->utf8;
  const std::string_view bytes = text.Bytes(begin, end);
  return std::equal(bytes.begin(), bytes.end(), utf8.begin(), utf8.end(),
                    [](char a, char b) { return FoldedByte(a) == static_cast<unsigned char>(b); });
}

bool ProfileName::SameAs(const ProfileName& other) const {
  if (isAscii_ != other.isAscii_) {
    return false;  // folding keeps non-ASCII text non-ASCII
  }
  if (!isAscii_) {
    return folded_->text == other.folded_->text;
  }
  return SameName(ascii_, other.ascii_);
}

}  // namespace psrl::profile
