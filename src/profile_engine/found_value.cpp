#include "profile_engine/found_value.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/utf8.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {
namespace {

constexpr uint32_t kIntegerTextSize = 30;  // GetPrivateProfileIntW's own buffer

// Widens the ASCII bytes at the start of `bytes` (`count` at most) into `out`; returns
// how many there were. Sixteen at a time: most values copied are short texts.
uint32_t WidenAsciiPrefix(const unsigned char* bytes, uint32_t count, char16_t* out) {
  uint32_t at = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; count - at >= 16; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    if (_mm_movemask_epi8(chunk) != 0) {
      break;  // a byte above 0x7F among them
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(chunk, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_unpackhi_epi8(chunk, zero));
  }
#endif
  for (; at < count && bytes[at] < 0x80; ++at) {
    out[at] = bytes[at];
  }
  return at;
}

}  // namespace

uint32_t FoundValue::CopyTo(char16_t* buffer, uint32_t size) const {
  if (!inBytes_) {
    return CopyProfileValue(text_, buffer, size);
  }
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  uint32_t count = 0;
  if (bytes_.IsUtf16()) {
    uint32_t first = begin_;
    uint32_t last = end_;
    if (last > first &&
        HasOuterQuotes((last - first) / 2, bytes_.UnitAt(first), bytes_.UnitAt(last - 2))) {
      first += 2;
      last -= 2;
    }
    count = std::min((last - first) / 2, size - 1);
    for (uint32_t i = 0; i < count; ++i) {
      buffer[i] = bytes_.UnitAt(first + 2 * i);
    }
  } else {
    // A byte below 0x80 is always its own unit in UTF-8, and only such bytes are quotes:
    // the outer quotes are the first and last bytes. ASCII bytes are widened as they are;
    // from the first other byte on, the rest is decoded up to the cut.
    uint32_t first = begin_;
    uint32_t last = end_;
    std::string_view value = bytes_.Bytes(first, last);
    if (!value.empty() && HasOuterQuotes(value.size(), value.front(), value.back())) {
      ++first;
      --last;
      value = bytes_.Bytes(first, last);
    }
    const auto limit = static_cast<uint32_t>(std::min<size_t>(value.size(), size - 1));
    count = WidenAsciiPrefix(reinterpret_cast<const unsigned char*>(value.data()), limit, buffer);
    if (count < limit && bytes_.encoding() == ProfileEncoding::kAnsi) {
      // The rest through the code page's converter, cut where the buffer ends.
      const std::u16string rest = bytes_.Decode(first + count, last);
      const auto more = static_cast<uint32_t>(std::min<size_t>(rest.size(), size - 1 - count));
      std::copy_n(rest.data(), more, buffer + count);
      count += more;
    } else if (count < limit) {
      count += static_cast<uint32_t>(
          platform::DecodeUtf8Prefix(value.substr(count), buffer + count, size - 1 - count));
    }
  }
  buffer[count] = 0;
  return count;
}

uint32_t FoundValue::ToInt(int32_t defaultValue) const {
  if (inBytes_ && !bytes_.IsUtf16()) {
    // The characters that CopyTo would copy, read where they are when they are ASCII
    // (see CopyTo).
    std::string_view value = bytes_.Bytes(begin_, end_);
    if (!value.empty() && HasOuterQuotes(value.size(), value.front(), value.back())) {
      value = value.substr(1, value.size() - 2);
    }
    value = value.substr(0, kIntegerTextSize - 1);
    const auto* units = reinterpret_cast<const unsigned char*>(value.data());
    if (std::all_of(units, units + value.size(), [](unsigned char c) { return c < 0x80; })) {
      return ProfileIntFromCopiedUnits(units, static_cast<uint32_t>(value.size()), defaultValue);
    }
  }
  char16_t text[kIntegerTextSize];
  return ProfileIntFromCopiedUnits(text, CopyTo(text, kIntegerTextSize), defaultValue);
}

void FoundValue::DecodeInto(std::u16string& text) const {
  if (inBytes_) {
    bytes_.DecodeInto(begin_, end_, text);
  } else {
    text.assign(text_);
  }
}

}  // namespace psrl::profile
