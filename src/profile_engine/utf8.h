// UTF-8 and UTF-16: how file bytes become the engine's text, and how text reaches the
// OS again (file names, socket addresses).
#pragma once

#include <string>
#include <string_view>

namespace psrl::profile {

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// UTF-8 to UTF-16. Each byte that does not start or continue a valid sequence
// (including overlong forms, surrogates and values above U+10FFFF) reads as U+FFFD.
std::u16string DecodeUtf8(std::string_view bytes);

// UTF-16 to UTF-8. A lone surrogate is written as `loneSurrogate`, or, when that is
// empty, as its own three-byte form (WTF-8), so that every UTF-16 text has a distinct
// byte form.
std::string EncodeUtf8(std::u16string_view text, std::string_view loneSurrogate = {});

}  // namespace psrl::profile
