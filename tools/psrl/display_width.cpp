/*
 * Measures text by decoding one code point at a time and looking each up in two range tables.
 * DisplayWidth drives the walk: NextCodePoint says what stands at an offset and how many bytes to
 * step, and InRanges then settles on zero, two or one column. A step is at least one byte, so
 * malformed input cannot stall the loop.
 */
#include "display_width.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace psrl::tool {
namespace {

// Both ends are inclusive. The tables must stay sorted by `first` and free of overlaps, because
// InRanges bisects them.
struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks and zero-width characters (a short list of the blocks that matter).
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian Wide and Fullwidth characters.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18AFF},
    {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Tests the last range that starts at or before `c`. For U+4E01 in kWide the search stops at
// 0xA000, so the range before it, 0x4E00 to 0x9FFF, is tested and holds it. A value below the
// first range has no predecessor and fails before std::prev is reached.
template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
  const auto* const after =
      std::upper_bound(std::begin(ranges), std::end(ranges), c,
                       [](char32_t value, const Range& range) { return value < range.first; });
  return after != std::begin(ranges) && c <= std::prev(after)->last;
}

// The code point at `at` and the bytes it takes; a byte that starts no valid sequence is
// taken alone, as U+FFFD.
char32_t NextCodePoint(std::string_view text, size_t at, size_t& length) {
  // Where char is signed, bytes from 0x80 up would otherwise turn negative.
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = 1;
  if (lead < 0x80) {
    return lead;
  }
  const size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || at + extra >= text.size()) {
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte. For E4 B8 80 the mask is 0x0F and leaves 4; the next
  // bytes make it 0x138 and then 0x4E00.
  char32_t c = lead & (0x3F >> extra);
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return 0xFFFD;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  length = extra + 1;
  return c;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  size_t length = 0;
  for (size_t at = 0; at < text.size(); at += length) {
    const char32_t c = NextCodePoint(text, at, length);
    // The loop still steps on: "e" with U+0301 is three bytes and one column.
    if (InRanges(kZeroWidth, c)) {
      continue;
    }
    width += InRanges(kWide, c) ? 2 : 1;
  }
  return width;
}

}  // namespace psrl::tool
