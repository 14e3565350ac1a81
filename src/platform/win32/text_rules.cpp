// Windows: files without a mark are in the ANSI code page, converted with
// MultiByteToWideChar and WideCharToMultiByte as the profile functions convert them, and
// names fold beyond ASCII: mapped to lower case and back to upper case with the invariant
// tables, the form files::ProfileNameKey gives names.
#include "platform/text_rules.h"

#include <windows.h>

#include <array>
#include <memory>

namespace psrl::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 code unit on Windows");

// Whether each byte leads a two-byte character of the ANSI code page; read once.
struct LeadBytes {
  std::array<bool, 256> lead{};
  bool any = false;
  LeadBytes() {
    for (unsigned byte = 0x80; byte < 256; ++byte) {
      lead[byte] = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(byte)) != FALSE;
      any = any || lead[byte];
    }
  }
};
const LeadBytes& AnsiLeadBytes() {
  static const LeadBytes table;
  return table;
}

// Each unit of U+0080-U+FFFF folded: mapped as a whole with LCMapStringW (lower case, then
// upper case; one unit each, the simple mappings), then ASCII letters taken to lower case.
// Surrogates map to themselves. 128 KiB, built on the first name that needs it.
struct FoldTable {
  std::unique_ptr<char16_t[]> folded{new char16_t[0x10000]};
  FoldTable() {
    constexpr int kUnits = 0x10000;
    auto units = std::make_unique<wchar_t[]>(kUnits);
    auto mapped = std::make_unique<wchar_t[]>(kUnits);
    for (int unit = 0; unit < kUnits; ++unit) {
      const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
      units[unit] = static_cast<wchar_t>(surrogate || unit == 0 ? u'?' : unit);
    }
    bool mappedAll = true;
    for (const DWORD mapping : {DWORD{LCMAP_LOWERCASE}, DWORD{LCMAP_UPPERCASE}}) {
      mappedAll = mappedAll && LCMapStringW(LOCALE_INVARIANT, mapping, units.get(), kUnits,
                                            mapped.get(), kUnits) == kUnits;
      std::swap(units, mapped);
    }
    for (int unit = 0; unit < kUnits; ++unit) {
      const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
      char16_t fold = static_cast<char16_t>(unit);
      if (mappedAll && !surrogate && unit != 0) {
        fold = static_cast<char16_t>(units[unit]);
      }
      folded[unit] = FoldAsciiLetter(fold);
    }
  }
};

}  // namespace

bool UnmarkedTextIsAnsi() { return true; }

std::u16string DecodeAnsi(std::string_view bytes) {
  std::u16string text;
  if (bytes.empty()) {
    return text;
  }
  const int size = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (needed <= 0) {
    return text;
  }
  text.resize(static_cast<size_t>(needed));
  const int written = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size,
                                          reinterpret_cast<wchar_t*>(text.data()), needed);
  text.resize(static_cast<size_t>(written > 0 ? written : 0));
  return text;
}

std::string EncodeAnsi(std::u16string_view text) {
  std::string bytes;
  if (text.empty()) {
    return bytes;
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return bytes;
  }
  bytes.resize(static_cast<size_t>(needed));
  const int written =
      WideCharToMultiByte(CP_ACP, 0, wide, size, bytes.data(), needed, nullptr, nullptr);
  bytes.resize(static_cast<size_t>(written > 0 ? written : 0));
  return bytes;
}

bool IsAnsiLeadByte(unsigned char byte) { return AnsiLeadBytes().lead[byte]; }
bool AnsiHasLeadBytes() { return AnsiLeadBytes().any; }

char16_t FoldNonAsciiNameUnit(char16_t unit) {
  static const FoldTable table;
  return table.folded[unit];
}

}  // namespace psrl::platform
