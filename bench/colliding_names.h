// Section names that an author of a store could choose against an unkeyed name hash:
// their 32-bit FNV-1a hashes over the folded UTF-16 units all share the low bits that
// pick a slot of the profile engine's name index for a store of that many sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace psrl::bench {

// `count` distinct names of printable ASCII without capitals, spaces or ']', whose
// FNV-1a hashes agree in their low ceil(log2(2 * count)) bits (at least 4).
std::vector<std::string> FnvCollidingNames(uint32_t count);

}  // namespace psrl::bench
