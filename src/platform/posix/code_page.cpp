/*
 * Converts UTF-16 text to a numbered code page. Pages that mean UTF-8 go to EncodeUtf8; for the
 * others the number is mapped to an iconv name and the text goes through a converter that is
 * opened on first use and then reused. The list of converters, failed openings included, is the
 * state that calls share, and it grows until CloseAll.
 */
#include "platform/posix/code_page.h"

#include <bit>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/fork_exclusion.h"
#include "platform/utf8.h"

namespace psrl::platform::posix {
namespace {

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";  // U+FFFD

// The value iconv_open returns on failure; it also stands for code pages without an iconv name, so
// one test covers both.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

bool IsUtf8CodePage(uint32_t codePage) {
  // ANSI, OEM and thread ANSI are the system encoding, which is UTF-8 on Linux.
  return codePage == 65001 || codePage == 0 || codePage == 1 || codePage == 3;
}

std::optional<std::string> IconvName(uint32_t codePage) {
  switch (codePage) {
    case 20127:
      return "US-ASCII";
    case 54936:
      return "GB18030";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 874:
    case 437:
    case 850:
    case 852:
    case 855:
    case 857:
    case 869:
    case 932:
    case 936:
    case 949:
    case 950:
      return "CP" + std::to_string(codePage);
    default:
      break;
  }
  if ((codePage >= 1250 && codePage <= 1258) || (codePage >= 860 && codePage <= 866)) {
    return "CP" + std::to_string(codePage);
  }
  // The last digits give the part number: 28592 becomes ISO-8859-2, 28605 becomes ISO-8859-15.
  if (codePage >= 28591 && codePage <= 28605) {
    return "ISO-8859-" + std::to_string(codePage - 28590);
  }
  return std::nullopt;
}

void CloseConverter(iconv_t handle) {
  if (handle != kNoConverter) {
    ApartFromFork([handle] { return iconv_close(handle); });
  }
}

// The byte order is spelled out because plain "UTF-16" would let iconv take a leading U+FEFF as a
// byte order mark and drop it.
const char* NativeUtf16Name() {
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

// Converts `text` with `converter`; each character it cannot represent, and each lone
// surrogate, becomes '?', which is one byte in every supported code page.
bool ConvertWithIconv(iconv_t converter, std::u16string_view text, std::string& out) {
  // Back to the initial state, since an earlier text may have stopped midway in this reused
  // converter.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> chunk(256);
  size_t position = 0;
  while (position < text.size()) {
    // Convert up to the next lone surrogate, which iconv would reject as a whole.
    size_t end = position;
    // Whole pairs stay in the run. For 'a', a lone 0xD800, 'b', the first run ends at 1, a '?'
    // follows, and the next run starts at 2.
    while (end < text.size()) {
      const char16_t unit = text[end];
      if (!IsSurrogate(unit)) {
        ++end;
      } else if (IsHighSurrogate(unit) && end + 1 < text.size() && IsLowSurrogate(text[end + 1])) {
        end += 2;
      } else {
        break;
      }
    }
    auto* input = reinterpret_cast<char*>(const_cast<char16_t*>(text.data() + position));
    size_t inputLeft = (end - position) * sizeof(char16_t);
    while (inputLeft > 0) {
      char* output = chunk.data();
      size_t outputLeft = chunk.size();
      const size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
      out.append(chunk.data(), chunk.size() - outputLeft);
      if (result != static_cast<size_t>(-1)) continue;
      // The chunk was full: its bytes are already in `out` and `input` has advanced, so the next
      // round goes on with an empty chunk.
      if (errno == E2BIG) continue;
      if (errno != EILSEQ && errno != EINVAL) return false;
      // A character the code page lacks: one '?' for the whole character.
      const auto* unit = reinterpret_cast<const char16_t*>(input);
      // `input` stands at the rejected character. The run holds no lone surrogate, so a surrogate
      // here starts a pair: 4 bytes are skipped, otherwise 2.
      const size_t skip = (IsSurrogate(*unit) && inputLeft >= 4) ? 4 : 2;
      out.push_back('?');
      input += skip;
      inputLeft -= skip;
    }
    position = end;
    if (position < text.size()) {
      out.push_back('?');  // the lone surrogate
      ++position;
    }
  }
  char* output = chunk.data();
  size_t outputLeft = chunk.size();
  if (iconv(converter, nullptr, nullptr, &output, &outputLeft) == static_cast<size_t>(-1)) {
    return false;
  }
  out.append(chunk.data(), chunk.size() - outputLeft);
  return true;
}

}  // namespace

iconv_t CodePageConverters::ConverterFor(uint32_t codePage) {
  for (const Open& open : open_) {
    if (open.codePage == codePage) {
      return open.handle;
    }
  }
  open_.reserve(open_.size() + 1);  // so that the handle below is never lost
  const auto name = IconvName(codePage);
  const iconv_t handle =
      name ? ApartFromFork([&name] { return iconv_open(name->c_str(), NativeUtf16Name()); })
           : kNoConverter;
  // A failure is stored too, so an unsupported page is not tried again for each text.
  open_.push_back({codePage, handle});
  return handle;
}

bool CodePageConverters::Convert(uint32_t codePage, std::u16string_view text, std::string& out) {
  if (IsUtf8CodePage(codePage)) {
    out = EncodeUtf8(text, kUtf8Replacement);
    return true;
  }
  const iconv_t converter = ConverterFor(codePage);
  return converter != kNoConverter && ConvertWithIconv(converter, text, out);
}

void CodePageConverters::CloseAll() noexcept {
  for (const Open& open : open_) {
    CloseConverter(open.handle);
  }
  open_.clear();
}

}  // namespace psrl::platform::posix
