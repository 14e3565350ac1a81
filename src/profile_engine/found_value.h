// A value as a read finds it, answered the way each profile function answers: a reader of
// many sections reads several values of each, and most of them it wants as a number or copied
// into a buffer, never as a string of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "profile_engine/encoded_text.h"

namespace psrl::profile {

class FoundValue {
 public:
  FoundValue() = default;
  // A value already decoded.
  explicit FoundValue(std::u16string_view text) : text_(text) {}
  // The value at [begin, end) of a file's bytes (trimmed), decoded only as far as its
  // reader needs.
  FoundValue(EncodedText bytes, uint32_t begin, uint32_t end)
      : bytes_(bytes), begin_(begin), end_(end), inBytes_(true) {}

  // Copies the value as GetPrivateProfileStringW copies it (CopyProfileValue).
  uint32_t CopyTo(char16_t* buffer, uint32_t size) const;
  // The value's integer as GetPrivateProfileIntW reads it (ProfileIntFromValue).
  uint32_t ToInt(int32_t defaultValue) const;
  // The whole value into `text`, reusing its storage.
  void DecodeInto(std::u16string& text) const;

 private:
  std::u16string_view text_;
  EncodedText bytes_{{}, ProfileEncoding::kUtf8};
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
  bool inBytes_ = false;
};

}  // namespace psrl::profile
