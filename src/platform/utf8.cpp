/*
 * Converts between UTF-8 and UTF-16 so that bytes that are not UTF-8 survive the round trip. All
 * decoding runs through DecodeUtf8Prefix; the other two decoders only give it storage. EncodeUtf8
 * joins surrogate pairs, turns escaped units back into bytes unless the caller gives a text for
 * lone surrogates, and leaves other units to AppendUtf8.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace psrl::platform {
namespace {

// Expects at most 0x10FFFF and does not refuse surrogates, which get three bytes. U+20AC becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

}  // namespace

std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string text;
  DecodeUtf8Into(bytes, text);
  return text;
}

void DecodeUtf8Into(std::string_view bytes, std::u16string& out) {
  // Never more units than bytes: decoded into room for all of them, then cut to size.
  out.resize(bytes.size());
  out.resize(DecodeUtf8Prefix(bytes, out.data(), out.size()));
}

size_t DecodeUtf8Prefix(std::string_view bytes, char16_t* out, size_t capacity) {
  size_t written = 0;
  const auto put = [&](char16_t unit) {
    if (written == capacity) return false;
    out[written++] = unit;
    return true;
  };
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      if (!put(lead)) break;
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    // 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes match no branch: length stays 0,
    // which marks them invalid.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    }
    // The length check comes first, so the loop never reads past the end; a sequence cut off there
    // is invalid.
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (valid && codePoint >= minimum && codePoint <= 0x10FFFF && !IsHighSurrogate(codePoint) &&
        !IsLowSurrogate(codePoint)) {
      if (codePoint < 0x10000) {
        if (!put(static_cast<char16_t>(codePoint))) break;
      } else {
        // U+1F600 leaves 0xF600, which gives the pair D83D DE00.
        codePoint -= 0x10000;
        if (!put(static_cast<char16_t>(0xD800 + (codePoint >> 10))) ||
            !put(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)))) {
          break;
        }
      }
      i += length;
    } else {
      if (!put(EscapedByte(lead))) break;
      // Only the lead is consumed, so the bytes after it are tried afresh: E2 41 reads as U+DCE2,
      // then 'A'.
      ++i;
    }
  }
  return written;
}

std::string EncodeUtf8(std::u16string_view text, std::string_view loneSurrogate) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // Tested before the escaped bytes, so a given loneSurrogate replaces those too.
      ++i;
    } else if (IsSurrogate(unit) && !loneSurrogate.empty()) {
      out.append(loneSurrogate);
    } else if (IsEscapedByte(unit)) {
      out.push_back(static_cast<char>(unit - 0xDC00));
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace psrl::platform
