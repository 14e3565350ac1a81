// Deleted sections made harmless where they lie, for a file that cannot be replaced: the
// profile document plans the overwrites (it knows the sections and the encoding), the
// file layer makes them (it makes the system calls).
//
// A section whose trimmed name is empty is never listed nor addressed, and its keys stay
// under it. So a deleted section is first made nameless, by overwriting its name with
// spaces in one write that a kill cannot cut (see `unname`); only then are its keys
// blanked. A kill at any moment leaves every section either whole or nameless: nothing
// moves, so nothing is duplicated or torn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace psrl::profile {

// Bytes written over the file's [offset, offset + length): unit by unit, the fill (a
// space, or with `zero` a U+0000) in the file's encoding, except that with
// `keepLineBreaks` a unit that is a line break stays. Spelled out only as it is written
// (InPlaceDeletion::BytesOf), so that a plan costs a few bytes per deleted section.
struct ByteOverwrite {
  uint64_t offset = 0;
  uint32_t length = 0;
  bool zero = false;
  bool keepLineBreaks = false;
};

struct InPlaceDeletion {
  // Each overwrite lies within one 4 KiB page, which the kernel copies whole once it has
  // begun: a kill cannot leave it half made. Made in order, and flushed, before `blank`.
  // A name that crosses a page first gets a U+0000 as its first character (the name ends
  // there), then spaces over it one page at a time, its first page last.
  std::vector<ByteOverwrite> unname;
  // Spaces over the keys of the now nameless sections (line breaks kept).
  std::vector<ByteOverwrite> blank;
  // The file's length once the deleted sections at its end are cut off.
  uint64_t length = 0;
  // One code unit each in the file's encoding.
  std::string space;
  std::string zero;
  std::string carriageReturn;
  std::string lineFeed;

  // Into `bytes`, what `overwrite` writes over `old`, the bytes the plan was made from.
  void BytesOf(const ByteOverwrite& overwrite, std::string_view old, std::string& bytes) const {
    const std::string& fill = overwrite.zero ? zero : space;
    const size_t unit = fill.size();
    bytes.clear();
    bytes.reserve(overwrite.length);
    for (size_t at = 0; at + unit <= overwrite.length; at += unit) {
      const std::string_view was = old.substr(overwrite.offset + at, unit);
      const bool lineBreak = was == carriageReturn || was == lineFeed;
      bytes.append(overwrite.keepLineBreaks && lineBreak ? was : std::string_view(fill));
    }
  }
};

}  // namespace psrl::profile
