/*
 * Builds the keys under which sessions are tallied and the text order that sorts them. Letter case
 * is folded once, when a key is built, so comparisons work on raw code units.
 */
#include "report/aggregate.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/text_rules.h"

namespace psrl {
namespace {

template <typename Integer>
void AppendInteger(std::u16string& text, Integer value) {
  // The longest value, -2147483648, takes 11 characters.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  text.append(digits, result.ptr);
}

}  // namespace

void AppendDecimal(std::u16string& text, int32_t value) { AppendInteger(text, value); }
void AppendDecimal(std::u16string& text, uint32_t value) { AppendInteger(text, value); }

int CompareText(std::u16string_view one, std::u16string_view other) {
  const size_t common = std::min(one.size(), other.size());
  size_t at = 0;
  // Skip equal blocks of four code units, compared as 64-bit words.
  constexpr size_t kBlock = sizeof(uint64_t) / sizeof(char16_t);
  while (at + kBlock <= common) {
    uint64_t first = 0;
    uint64_t second = 0;
    std::memcpy(&first, one.data() + at, sizeof first);
    std::memcpy(&second, other.data() + at, sizeof second);
    // Unequal words only show that the block differs: depending on byte order, their numeric order
    // may not be text order, so the loop below finds the deciding unit.
    if (first != second) break;
    at += kBlock;
  }
  for (; at < common; ++at) {
    if (one[at] != other[at]) return one[at] < other[at] ? -1 : 1;
  }
  if (one.size() == other.size()) return 0;
  return one.size() < other.size() ? -1 : 1;
}

void MakeAggregateKey(const std::u16string& gameFullPath, const std::u16string& gameModuleName,
                      int32_t userId, std::u16string& key) {
  key.reserve(gameFullPath.size() + gameModuleName.size() + 11);
  key.resize(gameFullPath.size() + gameModuleName.size());
  const auto next = std::transform(gameFullPath.begin(), gameFullPath.end(), key.begin(),
                                   platform::FoldAsciiLetter);
  std::transform(gameModuleName.begin(), gameModuleName.end(), next, platform::FoldAsciiLetter);
  AppendDecimal(key, userId);
}

}  // namespace psrl
