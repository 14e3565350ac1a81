/*
 * Turns command-line text into checked numbers, names and UTF-16, and turns library text back into
 * UTF-8. The parsers share no state: each applies its rules in order and throws UsageError at the
 * first one broken, so a returned value has passed them all. Names and keys go through the same
 * small blank and line-break tests, which follow the profile reader's idea of a blank, and end
 * with a trial conversion to UTF-16. Code pages are judged by asking the platform to convert an
 * empty text, and the list in the error messages comes from the same question.
 */
#include "arguments.h"

#include <charconv>
#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

constexpr uint32_t kUtf8CodePage = 65001;

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The characters that the profile reader trims from names, keys and values.
bool IsProfileBlank(char c) { return (c >= '\t' && c <= '\r') || c == '\x1A' || c == ' '; }

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Looks at the first and last character only; blanks inside the text are allowed.
bool HasSurroundingBlanks(std::string_view text) {
  return !text.empty() && (IsProfileBlank(text.front()) || IsProfileBlank(text.back()));
}

// True for the empty text too, so one test covers both "" and a run of blanks.
bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (!IsProfileBlank(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::u16string ToLibraryText(std::string_view text, std::string_view what) {
  try {
    // The char8_t string makes the path read the bytes as UTF-8 whatever the system's own narrow
    // encoding is.
    return std::filesystem::path(std::u8string(text.begin(), text.end())).u16string();
  } catch (const std::filesystem::filesystem_error&) {
    throw UsageError(std::string(what) + " " + Quoted(text) + " is not valid UTF-8");
  }
}

std::string ToDisplayText(const std::u16string& text) {
  // The first call has no buffer and only asks for the size; the second fills it. A failure of
  // either gives an empty text, not an exception.
  const int32_t needed = platform::ConvertToCodePage(kUtf8CodePage, text.c_str(), nullptr, 0);
  if (needed <= 0) {
    return {};
  }
  std::vector<char> bytes(static_cast<size_t>(needed), '\0');
  if (platform::ConvertToCodePage(kUtf8CodePage, text.c_str(), bytes.data(), needed) <= 0) {
    return {};
  }
  return std::string(bytes.data());
}

int32_t ParseInt32(const std::string& text, std::string_view option, int32_t minimum,
                   int32_t maximum) {
  const std::string range = std::to_string(minimum) + " to " + std::to_string(maximum);
  const char* begin = text.data();
  const char* const end = begin + text.size();
  // from_chars takes a minus sign but no plus, so a leading plus is stepped over: "+5" reads as 5.
  if (begin != end && *begin == '+') {
    ++begin;
  }
  int64_t value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  // On overflow from_chars still moves past all the digits, so 99999999999999999999 counts as
  // digits and is reported as out of range, while "12x" stops at the x and is reported as no whole
  // number.
  const bool digitsOnly = begin != end && stop == end;
  if (digitsOnly &&
      (error == std::errc::result_out_of_range || value < minimum || value > maximum)) {
    throw UsageError(std::string(option) + ": " + Quoted(text) +
                     " is out of range: give a whole number from " + range);
  }
  if (!digitsOnly || error != std::errc()) {
    throw UsageError(std::string(option) + ": " + Quoted(text) +
                     " is not a whole number: give one from " + range);
  }
  return static_cast<int32_t>(value);
}

std::string SupportedCodePages() {
  // Windows code pages worth naming; those this system can convert into are listed.
  struct Range {
    uint32_t first;
    uint32_t last;
  };
  static constexpr Range kCandidates[] = {
      {437, 437},     {850, 850},     {852, 852},     {855, 855},     {857, 857},
      {860, 866},     {869, 869},     {874, 874},     {932, 932},     {936, 936},
      {949, 949},     {950, 950},     {1250, 1258},   {20127, 20127}, {20866, 20866},
      {21866, 21866}, {28591, 28605}, {54936, 54936}, {65001, 65001},
  };
  std::string list = "0, 1 and 3 (the system's code pages)";
  for (const auto& range : kCandidates) {
    uint32_t at = range.first;
    // Joins neighbouring pages that convert into one item: if 1250 to 1252 and 1254 convert but
    // 1253 does not, the list gets "1250-1252, 1254".
    while (at <= range.last) {
      if (platform::ConvertToCodePage(at, u"", nullptr, 0) == 0) {
        ++at;
        continue;
      }
      uint32_t runEnd = at;
      while (runEnd < range.last && platform::ConvertToCodePage(runEnd + 1, u"", nullptr, 0) != 0) {
        ++runEnd;
      }
      // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary.
      list.append(", ").append(std::to_string(at));
      if (runEnd > at) {
        list.append("-").append(std::to_string(runEnd));
      }
      at = runEnd + 1;
    }
  }
  return list + " (65001 is UTF-8)";
}

uint32_t ParseCodePage(const std::string& text) {
  uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The upper bound must be tested before the cast below, which would turn 4294967296 into 0.
  if (text.empty() || error != std::errc() || stop != end || value > UINT32_MAX) {
    throw UsageError("--code-page: " + Quoted(text) +
                     " is not a code page number; supported here: " + SupportedCodePages());
  }
  const auto codePage = static_cast<uint32_t>(value);
  if (platform::ConvertToCodePage(codePage, u"", nullptr, 0) == 0) {
    throw UsageError("--code-page: unknown code page " + text +
                     "; supported here: " + SupportedCodePages());
  }
  return codePage;
}

void CheckSectionName(const std::string& name) {
  const auto reject = [&name](const std::string& why) {
    throw UsageError("session name " + Quoted(name) + " " + why);
  };
  // Comes first because `front()` below needs a name that is not empty.
  if (IsBlank(name)) {
    reject("is empty");
  }
  if (HasLineBreak(name)) {
    reject("contains a line break");
  }
  if (name.find(']') != std::string::npos) {
    reject("contains ']'");
  }
  if (name.front() == '[' || name.front() == ';') {
    reject("starts with '" + name.substr(0, 1) + "'");
  }
  if (HasSurroundingBlanks(name)) {
    reject("starts or ends with a blank");
  }
  // Called for its exception alone: the converted text is dropped.
  ToLibraryText(name, "session name");
}

KeyValue ParseKeyValue(const std::string& pair) {
  const auto reject = [&pair](const std::string& why) {
    throw UsageError("KEY=VALUE " + Quoted(pair) + ": " + why);
  };
  // Only the first '=' splits, so "A=b=c" gives key "A" and value "b=c", and "A=" gives an empty
  // value.
  const auto equals = pair.find('=');
  if (equals == std::string::npos) {
    reject("has no '='");
  }
  KeyValue result{pair.substr(0, equals), pair.substr(equals + 1)};
  if (IsBlank(result.key)) {
    reject("the key is empty");
  }
  if (HasLineBreak(result.key) || HasLineBreak(result.value)) {
    reject("contains a line break");
  }
  if (result.key.front() == '[') {
    reject("the key starts with '['");
  }
  // Asked of the key only: a value with blanks around it is accepted here.
  if (HasSurroundingBlanks(result.key)) {
    reject("the key starts or ends with a blank");
  }
  ToLibraryText(result.key, "key");
  ToLibraryText(result.value, "value");
  return result;
}

}  // namespace psrl::tool
