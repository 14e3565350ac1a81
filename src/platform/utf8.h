// UTF-8 and UTF-16: how file bytes become the engine's text, and how text reaches the
// OS again (file names, socket addresses).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace psrl::platform {

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The lone surrogate that stands for byte 0x80-0xFF of text that is not UTF-8
// (U+DC80-U+DCFF, as Python's "surrogateescape").
constexpr char16_t EscapedByte(unsigned char byte) { return static_cast<char16_t>(0xDC00 + byte); }
constexpr bool IsEscapedByte(char32_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// UTF-8 to UTF-16, losslessly. Each byte that does not start or continue a valid
// sequence (including overlong forms, surrogates and values above U+10FFFF) reads as its
// own EscapedByte, so different bytes never read as the same text and
// EncodeUtf8(DecodeUtf8(bytes)) == bytes.
std::u16string DecodeUtf8(std::string_view bytes);
// The same into `text`, reusing its storage.
void DecodeUtf8Into(std::string_view bytes, std::u16string& text);
// The first `capacity` units at most of DecodeUtf8(bytes) into `out` (a surrogate pair
// may be cut after its first unit); returns the units written.
size_t DecodeUtf8Prefix(std::string_view bytes, char16_t* out, size_t capacity);

// UTF-16 to UTF-8. A lone surrogate is written as `loneSurrogate` when that is given;
// otherwise an EscapedByte goes back to its byte and any other lone surrogate is written
// in its own three-byte form (WTF-8). DecodeUtf8 gives back exactly the texts that have
// no lone surrogate outside U+DC80-U+DCFF and no run of escaped bytes that forms UTF-8.
std::string EncodeUtf8(std::u16string_view text, std::string_view loneSurrogate = {});

}  // namespace psrl::platform
