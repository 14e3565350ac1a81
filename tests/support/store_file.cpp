/*
 * Turns a store described as sections and keys into the bytes of a profile file, in UTF-8 or in
 * UTF-16 after a byte-order mark.
 */
#include "support/store_file.h"

#include "support/temp_folder.h"

namespace psrl::testing {

// GoogleTest finds this by its name and shows the section this way in failed assertions.
void PrintTo(const StoreSection& section, std::ostream* out) {
  *out << '[' << section.name << ']';
  for (const auto& [key, value] : section.keys) *out << ' ' << key << '=' << value;
}

std::string StoreBytes(const StoreContent& content, const StoreFormat& format) {
  std::string text;
  for (const auto& section : content) {
    text.append("[").append(section.name).append("]");
    text += format.lineEnd;
    for (const auto& [key, value] : section.keys) {
      text.append(key).append("=").append(value);
      text += format.lineEnd;
    }
  }
  return format.utf16 ? Utf16LeWithBom(ToU16(text)) : text;
}

std::string Utf16WithBom(std::u16string_view text, bool littleEndian) {
  std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    // Shifts make the order independent of the host: 0x20AC becomes AC 20 in little-endian and 20
    // AC in big-endian.
    const auto low = static_cast<char>(unit & 0xFF);
    const auto high = static_cast<char>(unit >> 8);
    bytes += littleEndian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

std::string Utf16LeWithBom(std::u16string_view text) { return Utf16WithBom(text, true); }

}  // namespace psrl::testing
