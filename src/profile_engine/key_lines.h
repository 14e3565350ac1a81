// Lines of a profile file and the parts of its key lines, read from the file's bytes.
//
// The parse keeps only the sections; a section's key lines are split when they are read.
// A file of 100,000 sections holds a million key lines, and a table of them would be
// written while parsing and read back once later, 16 MiB each way, where the bytes
// themselves have to be read anyway to compare names and decode values.
#pragma once

#include <cstdint>
#include <cstring>

#include "profile_engine/encoded_text.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {

// A line's text without the blanks around it, by byte offsets: [begin, end), empty for a
// blank line.
struct TrimmedLine {
  uint32_t lineBegin;  // where the line starts, blanks included
  uint32_t begin;
  uint32_t end;
};

// The line at `position` (a line's start); moves `position` past the run of CR and LF
// that ends it, or to `textEnd`.
template <typename Units>
TrimmedLine ReadTrimmedLine(const unsigned char* data, uint32_t& position, uint32_t textEnd) {
  constexpr uint32_t unit = Units::kWidth;
  const uint32_t lineBegin = position;
  position = Units::NextLineBreak(data, position, textEnd);
  uint32_t end = position;
  while (position < textEnd && IsLineBreak(Units::At(data, position))) {
    position += unit;
  }
  uint32_t begin = lineBegin;
  while (begin < end && IsProfileSpace(Units::At(data, begin))) {
    begin += unit;
  }
  while (end > begin && IsProfileSpace(Units::At(data, end - unit))) {
    end -= unit;
  }
  return {.lineBegin = lineBegin, .begin = begin, .end = end};
}

// A key line's parts, by byte offsets: `name=value` split at the first '=', both sides
// trimmed, or a name without a value.
struct KeyLine {
  static constexpr uint32_t kNoValue = UINT32_MAX;
  uint32_t nameBegin;
  uint32_t nameEnd;
  uint32_t valueBegin;  // kNoValue when the line has no '='
  uint32_t valueEnd;
};

// Splits the trimmed, non-blank text [begin, end) of a line that is not a section header.
template <typename Units>
KeyLine SplitKeyLine(const unsigned char* data, uint32_t begin, uint32_t end) {
  constexpr uint32_t unit = Units::kWidth;
  KeyLine key{.nameBegin = begin, .nameEnd = end, .valueBegin = KeyLine::kNoValue, .valueEnd = end};
  uint32_t equals = begin;
  if constexpr (unit == 1) {
    const void* found = std::memchr(data + begin, '=', end - begin);
    equals = found == nullptr
                 ? end
                 : static_cast<uint32_t>(static_cast<const unsigned char*>(found) - data);
  } else {
    while (equals < end && Units::At(data, equals) != u'=') {
      equals += unit;
    }
  }
  if (equals == end) {
    return key;
  }
  key.nameEnd = equals;
  while (key.nameEnd > begin && IsProfileSpace(Units::At(data, key.nameEnd - unit))) {
    key.nameEnd -= unit;
  }
  key.valueBegin = equals + unit;
  while (key.valueBegin < end && IsProfileSpace(Units::At(data, key.valueBegin))) {
    key.valueBegin += unit;
  }
  return key;
}

// Calls `visit(const KeyLine&)` for each non-blank line of [begin, end), in order, until
// it returns false. `begin` is a line's start and the range holds no section header (a
// section's lines after its header).
template <typename Units, typename Visit>
void VisitKeyLines(const unsigned char* data, uint32_t begin, uint32_t end, Visit&& visit) {
  while (begin < end) {
    const TrimmedLine line = ReadTrimmedLine<Units>(data, begin, end);
    if (line.begin != line.end && !visit(SplitKeyLine<Units>(data, line.begin, line.end))) {
      return;
    }
  }
}

}  // namespace psrl::profile
