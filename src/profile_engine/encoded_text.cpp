/*
 * Tells a profile file's encoding from its first bytes, then converts ranges of those bytes to
 * UTF-16 and new text back. The encoding an EncodedText holds picks the path in both directions:
 * UTF-16 units are assembled or split here, while the one-byte encodings go to the platform
 * converters. Decoding tries a plain ASCII widening before it calls those.
 */
#include "profile_engine/encoded_text.h"

#include "platform/text_rules.h"
#include "platform/utf8.h"

namespace psrl::profile {

TextLayout DetectLayout(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return {.encoding = ProfileEncoding::kUtf8WithBom, .unit = 1, .textBegin = 3};
  }
  if (bytes.starts_with("\xFF\xFE")) {
    return {.encoding = ProfileEncoding::kUtf16Le, .unit = 2, .textBegin = 2};
  }
  if (bytes.starts_with("\xFE\xFF")) {
    return {.encoding = ProfileEncoding::kUtf16Be, .unit = 2, .textBegin = 2};
  }
  return {
      .encoding = platform::UnmarkedTextIsAnsi() ? ProfileEncoding::kAnsi : ProfileEncoding::kUtf8,
      .unit = 1,
      .textBegin = 0};
}

bool HasLeadBytes(ProfileEncoding encoding) {
  return encoding == ProfileEncoding::kAnsi && platform::AnsiHasLeadBytes();
}

namespace {

// Widens `count` bytes into `out` and tells whether they were all ASCII (and so the text
// they read as). The pointers cannot overlap, which lets the compiler widen many at once.
bool WidenAscii(const unsigned char* __restrict in, size_t count, char16_t* __restrict out) {
  unsigned char seen = 0;
  for (size_t i = 0; i < count; ++i) {
    // ORing keeps bit 7 once a byte has it, so one test after the loop covers the whole range:
    // 0x41 and 0xC3 leave 0xC3, which fails it.
    seen |= in[i];
    out[i] = in[i];
  }
  return seen < 0x80;
}

}  // namespace

void EncodedText::DecodeInto(uint32_t begin, uint32_t end, std::u16string& text) const {
  if (!IsUtf16()) {
    // ASCII widens byte by byte; anything else goes through the full decoder.
    const std::string_view bytes = Bytes(begin, end);
    // Sized first because WidenAscii writes through the raw pointer; when it returns false, the
    // units written are wrong and get replaced below.
    text.resize(bytes.size());
    if (!WidenAscii(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    text.data())) {
      if (encoding_ == ProfileEncoding::kAnsi) {
        text = platform::DecodeAnsi(bytes);
      } else {
        platform::DecodeUtf8Into(bytes, text);
      }
    }
    return;
  }
  // The range must hold whole two-byte units, since the loop writes one unit per step: 6 bytes
  // give 3.
  text.resize((end - begin) / 2);
  for (uint32_t at = begin, i = 0; at < end; at += 2, ++i) {
    text[i] = UnitAt(at);
  }
}

std::u16string EncodedText::Decode(uint32_t begin, uint32_t end) const {
  std::u16string text;
  DecodeInto(begin, end, text);
  return text;
}

std::string EncodedText::Encode(std::u16string_view text) const {
  if (encoding_ == ProfileEncoding::kAnsi) {
    return platform::EncodeAnsi(text);
  }
  if (!IsUtf16()) {
    return platform::EncodeUtf8(text);
  }
  std::string bytes;
  bytes.reserve(text.size() * 2);
  const bool littleEndian = encoding_ == ProfileEncoding::kUtf16Le;
  for (const char16_t c : text) {
    const auto low = static_cast<char>(c & 0xFF);
    const auto high = static_cast<char>(c >> 8);
    // U+20AC becomes AC 20 in little-endian order and 20 AC in big-endian; surrogates pass through
    // as separate units.
    bytes.push_back(littleEndian ? low : high);
    bytes.push_back(littleEndian ? high : low);
  }
  return bytes;
}

}  // namespace psrl::profile
