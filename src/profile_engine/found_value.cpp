#include "profile_engine/found_value.h"

#include <algorithm>

#include "profile_engine/profile_text.h"

namespace psrl::profile {
namespace {

constexpr uint32_t kIntegerTextSize = 30;  // GetPrivateProfileIntW's own buffer

bool IsQuote(unsigned char c) { return c == '"' || c == '\''; }

}  // namespace

uint32_t FoundValue::CopyTo(char16_t* buffer, uint32_t size) const {
  if (!inBytes_) {
    return CopyProfileValue(text_, buffer, size);
  }
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  if (!bytes_.IsUtf16()) {
    // A byte below 0x80 is always its own unit in UTF-8, and only such bytes are quotes:
    // the outer quotes are the first and last bytes. Text whose bytes up to the cut are
    // all ASCII is those bytes widened; anything else is decoded whole first.
    const std::string_view value = bytes_.Bytes(begin_, end_);
    const auto* data = reinterpret_cast<const unsigned char*>(value.data());
    size_t first = 0;
    size_t last = value.size();
    if (last >= 2 && IsQuote(data[0]) && data[last - 1] == data[0]) {
      ++first;
      --last;
    }
    const auto count = static_cast<uint32_t>(std::min<size_t>(last - first, size - 1));
    unsigned char seen = 0;
    for (uint32_t i = 0; i < count; ++i) {
      seen |= data[first + i];
      buffer[i] = data[first + i];
    }
    if (seen < 0x80) {
      buffer[count] = 0;
      return count;
    }
  }
  std::u16string text;
  DecodeInto(text);
  return CopyProfileValue(text, buffer, size);
}

uint32_t FoundValue::ToInt(int32_t defaultValue) const {
  char16_t text[kIntegerTextSize];
  return ProfileIntFromCopiedText(text, CopyTo(text, kIntegerTextSize), defaultValue);
}

void FoundValue::DecodeInto(std::u16string& text) const {
  if (inBytes_) {
    bytes_.DecodeInto(begin_, end_, text);
  } else {
    text.assign(text_);
  }
}

}  // namespace psrl::profile
