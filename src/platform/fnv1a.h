// 64-bit FNV-1a, the one short, stable hash of the library: it names the store's lock on
// Windows and the event addresses of long session names on Linux, which other processes
// (and other versions) must derive alike, and it orders names quickly before a sort.
// Touches no OS. Not for hash tables fed by the store: its collisions can be crafted.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace psrl::platform {

// Each code unit (a byte, a UTF-16 unit) is taken as the unsigned number it holds.
template <typename Unit>
constexpr uint64_t Fnv1a64(std::basic_string_view<Unit> text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const Unit unit : text) {
    hash = (hash ^ static_cast<std::make_unsigned_t<Unit>>(unit)) * 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace psrl::platform
