#include "profile_engine/profile_name.h"

#include <algorithm>

#include "profile_engine/profile_text.h"
#include "profile_engine/utf8.h"

namespace psrl::profile {
namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// FNV-1a over folded code units.
constexpr uint32_t kHashBasis = 2166136261U;
constexpr uint32_t kHashPrime = 16777619U;
uint32_t HashStep(uint32_t hash, char16_t foldedUnit) { return (hash ^ foldedUnit) * kHashPrime; }
uint32_t HashFolded(std::u16string_view folded) {
  uint32_t hash = kHashBasis;
  for (const char16_t c : folded) {
    hash = HashStep(hash, c);
  }
  return hash;
}

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool IsAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

char16_t FoldedByte(char c) { return FoldNameUnit(static_cast<unsigned char>(c)); }

// True when `text` has a lone surrogate or U+FFFD: its UTF-8 bytes then do not identify
// it among decoded file text, so it must be compared as decoded text.
bool NeedsDecodedComparison(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == kReplacementCharacter) {
      return true;
    }
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsSurrogate(c)) {
      return true;
    }
  }
  return false;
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
  uint32_t hash = kHashBasis;
  if (text.IsUtf16()) {
    for (uint32_t at = begin; at < end; at += 2) {
      hash = HashStep(hash, FoldNameUnit(text.UnitAt(at)));
    }
    return hash;
  }
  const std::string_view name = text.Bytes(begin, end);
  if (!IsAscii(name)) {
    return HashFolded(FoldName(DecodeUtf8(name)));
  }
  for (const char c : name) {
    hash = HashStep(hash, FoldedByte(c));
  }
  return hash;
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
  const std::string_view first = text.Bytes(begin, end);
  const std::string_view second = text.Bytes(otherBegin, otherEnd);
  // Folding changes ASCII bytes only, which decode as themselves wherever they stand, so
  // equal folded bytes are equal folded text. Different bytes can still decode equally
  // when they are not plain ASCII (two invalid sequences both read as U+FFFD).
  if (std::equal(first.begin(), first.end(), second.begin(), second.end(),
                 [](char a, char b) { return FoldedByte(a) == FoldedByte(b); })) {
    return true;
  }
  if (IsAscii(first) && IsAscii(second)) {
    return false;
  }
  return FoldName(DecodeUtf8(first)) == FoldName(DecodeUtf8(second));
}

ProfileName::ProfileName(std::u16string_view name, ProfileEncoding encoding) {
  name = TrimProfileText(name);
  if (IsAscii(name)) {
    ascii_ = name;
    isAscii_ = true;
    return;
  }
  auto folded = std::make_unique<NonAscii>();
  folded->text = FoldName(name);
  const bool utf16 = encoding == ProfileEncoding::kUtf16Le || encoding == ProfileEncoding::kUtf16Be;
  if (!utf16 && !NeedsDecodedComparison(folded->text)) {
    // Valid UTF-8 decodes one way only, and the folding touches ASCII bytes only, so
    // equal bytes (after folding) are exactly equal decoded names.
    folded->utf8 = EncodeUtf8(folded->text);
    folded->byteComparable = true;
  }
  folded_ = std::move(folded);
}

uint32_t ProfileName::hash() const {
  if (!isAscii_) {
    return HashFolded(folded_->text);
  }
  uint32_t hash = kHashBasis;
  for (const char16_t c : ascii_) {
    hash = HashStep(hash, FoldNameUnit(c));
  }
  return hash;
}

bool ProfileName::Matches(const EncodedText& text, uint32_t begin, uint32_t end) const {
  const uint32_t unit = text.unit();
  if (isAscii_) {
    // A file name that reads as this ASCII text has exactly its units: any byte of
    // UTF-8 above 0x7F decodes to a character above U+007F.
    if (end - begin != ascii_.size() * unit) {
      return false;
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
  if (folded_->byteComparable) {
    const std::string_view utf8 = folded_->utf8;
    const std::string_view bytes = text.Bytes(begin, end);
    return std::equal(bytes.begin(), bytes.end(), utf8.begin(), utf8.end(), [](char a, char b) {
      return FoldedByte(a) == static_cast<unsigned char>(b);
    });
  }
  return FoldName(text.Decode(begin, end)) == folded;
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
