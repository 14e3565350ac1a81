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
#include <vector>

namespace psrl::profile {

struct ByteOverwrite {
  uint64_t offset = 0;
  std::string bytes;  // written over the file's bytes at `offset`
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
};

}  // namespace psrl::profile
