// A profile file's bytes as text: the encoding its byte-order mark announces, the code
// unit at a byte offset, and the conversions of ranges to and from UTF-16. Offsets are
// byte offsets throughout, so that parsed positions point straight into the file.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

#include "profile_engine/profile_text.h"

namespace psrl::profile {

// kAnsi is the system ANSI code page of Windows (platform/text_rules.h); Linux reads
// unmarked files as kUtf8.
enum class ProfileEncoding { kUtf8, kUtf8WithBom, kUtf16Le, kUtf16Be, kAnsi };

// How a file's bytes are laid out: EF BB BF is UTF-8, FF FE UTF-16LE, FE FF UTF-16BE,
// anything else the platform's text without a mark (UTF-8 on Linux, ANSI on Windows).
struct TextLayout {
  ProfileEncoding encoding = ProfileEncoding::kUtf8;
  uint32_t unit = 1;       // bytes per code unit
  uint32_t textBegin = 0;  // after the byte-order mark
};
TextLayout DetectLayout(std::string_view bytes);
// Whether bytes of `encoding` are ANSI code units of two-byte characters as well (a
// Windows ANSI code page of such characters): a ']' or letter may then be a trail byte.
bool HasLeadBytes(ProfileEncoding encoding);

class EncodedText {
 public:
  EncodedText(std::string_view bytes, ProfileEncoding encoding)
      : bytes_(bytes), encoding_(encoding) {}

  ProfileEncoding encoding() const { return encoding_; }
  uint32_t unit() const { return IsUtf16() ? 2 : 1; }
  bool IsUtf16() const {
    return encoding_ == ProfileEncoding::kUtf16Le || encoding_ == ProfileEncoding::kUtf16Be;
  }
  std::string_view Bytes(uint32_t begin, uint32_t end) const {
    return bytes_.substr(begin, end - begin);
  }

  // The code unit that starts at `offset` (a byte, for UTF-8).
  char16_t UnitAt(uint32_t offset) const {
    const auto byte = [this](uint32_t at) { return static_cast<unsigned char>(bytes_[at]); };
    switch (encoding_) {
      case ProfileEncoding::kUtf16Le:
        return static_cast<char16_t>(byte(offset) | (byte(offset + 1) << 8));
      case ProfileEncoding::kUtf16Be:
        return static_cast<char16_t>((byte(offset) << 8) | byte(offset + 1));
      default:
        return byte(offset);
    }
  }

  // The text of [begin, end) into `text`, reusing its storage.
  void DecodeInto(uint32_t begin, uint32_t end, std::u16string& text) const;
  std::u16string Decode(uint32_t begin, uint32_t end) const;
  // `text` in this encoding, for new lines.
  std::string Encode(std::u16string_view text) const;

 private:
  std::string_view bytes_;
  ProfileEncoding encoding_;
};

// Code units of the three encodings for the parse loop: one instantiation each, so that
// the loop reads units without asking for the encoding at every one. Each provides At
// (the unit at a byte offset) and NextLineBreak (the offset of the first CR or LF at or
// after `from`, or `end`).
template <typename Units>
uint32_t NextLineBreakByUnits(const unsigned char* bytes, uint32_t from, uint32_t end) {
  while (from < end && !IsLineBreak(Units::At(bytes, from))) {
    from += Units::kWidth;
  }
  return from;
}

struct ByteUnits {
  static constexpr uint32_t kWidth = 1;
  static char16_t At(const unsigned char* bytes, uint32_t offset) { return bytes[offset]; }

  // Sixteen or eight bytes at a time: lines are the bulk of a file, and this is where it
  // is read.
  static uint32_t NextLineBreak(const unsigned char* bytes, uint32_t from, uint32_t end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - from >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
      const auto breaks = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr))));
      if (breaks != 0) {
        return from + static_cast<uint32_t>(std::countr_zero(breaks));
      }
      from += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kOnes = 0x0101010101010101ULL;
      constexpr uint64_t kHighBits = 0x8080808080808080ULL;
      while (end - from >= 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + from, sizeof word);
        const uint64_t lf = word ^ (kOnes * '\n');
        const uint64_t cr = word ^ (kOnes * '\r');
        // The high bit of each zero byte of `lf` or `cr`; bytes above the first one may
        // be marked falsely, so only the lowest mark counts.
        const uint64_t marks = ((lf - kOnes) & ~lf & kHighBits) | ((cr - kOnes) & ~cr & kHighBits);
        if (marks != 0) {
          return from + static_cast<uint32_t>(std::countr_zero(marks) / 8);
        }
        from += 8;
      }
    }
    return NextLineBreakByUnits<ByteUnits>(bytes, from, end);
  }
};

struct Utf16LeUnits {
  static constexpr uint32_t kWidth = 2;
  static char16_t At(const unsigned char* bytes, uint32_t offset) {
    return static_cast<char16_t>(bytes[offset] | (bytes[offset + 1] << 8));
  }
  static uint32_t NextLineBreak(const unsigned char* bytes, uint32_t from, uint32_t end) {
    return NextLineBreakByUnits<Utf16LeUnits>(bytes, from, end);
  }
};

struct Utf16BeUnits {
  static constexpr uint32_t kWidth = 2;
  static char16_t At(const unsigned char* bytes, uint32_t offset) {
    return static_cast<char16_t>((bytes[offset] << 8) | bytes[offset + 1]);
  }
  static uint32_t NextLineBreak(const unsigned char* bytes, uint32_t from, uint32_t end) {
    return NextLineBreakByUnits<Utf16BeUnits>(bytes, from, end);
  }
};

}  // namespace psrl::profile
