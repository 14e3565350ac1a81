// Code-page conversion on Linux through iconv, with Windows' code-page numbers and its
// default handling of characters that a code page lacks ('?').
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace psrl::platform::posix {

// The converters opened so far, one per code page, kept until CloseAll: a report
// converts every line into the same code page. Not thread-safe.
class CodePageConverters {
 public:
  CodePageConverters() = default;
  ~CodePageConverters() { CloseAll(); }
  CodePageConverters(const CodePageConverters&) = delete;
  CodePageConverters& operator=(const CodePageConverters&) = delete;

  // `text` in `codePage`, without a terminating zero. False when the code page is not
  // supported or the conversion failed.
  bool Convert(uint32_t codePage, std::u16string_view text, std::string& out);
  void CloseAll() noexcept;

 private:
  struct Open {
    uint32_t codePage;
    iconv_t handle;  // (iconv_t)-1 when the code page cannot be converted to
  };
  iconv_t ConverterFor(uint32_t codePage);

  std::vector<Open> open_;
};

}  // namespace psrl::platform::posix
