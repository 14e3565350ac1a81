// Linux: files without a mark are UTF-8 (the engine's own lossless decoder, utf8.h), and
// names fold A-Z only: Windows' folding beyond ASCII depends on its own tables, and the
// names this library writes are ASCII.
#include "platform/text_rules.h"

#include "platform/utf8.h"

namespace psrl::platform {

bool UnmarkedTextIsAnsi() { return false; }

// Linux's ANSI code page is UTF-8.
std::u16string DecodeAnsi(std::string_view bytes) { return DecodeUtf8(bytes); }
std::string EncodeAnsi(std::u16string_view text) { return EncodeUtf8(text); }

bool IsAnsiLeadByte(unsigned char /*byte*/) { return false; }
bool AnsiHasLeadBytes() { return false; }

char16_t FoldNonAsciiNameUnit(char16_t unit) { return unit; }

}  // namespace psrl::platform
