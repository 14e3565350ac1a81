#include "colliding_names.h"

#include <cstdio>
#include <stdexcept>

namespace psrl::bench {
namespace {

constexpr uint32_t kFnvBasis = 2166136261U;
constexpr uint32_t kFnvPrime = 16777619U;

uint32_t FnvStep(uint32_t hash, unsigned char unit) { return (hash ^ unit) * kFnvPrime; }

uint32_t Fnv(const std::string& text) {
  uint32_t hash = kFnvBasis;
  for (const char c : text) hash = FnvStep(hash, static_cast<unsigned char>(c));
  return hash;
}

// The inverse of an odd number modulo 2^32, by Newton's iteration.
uint32_t Inverse(uint32_t odd) {
  uint32_t inverse = odd;
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}

// Units that fold to themselves and survive in a section header.
std::string Alphabet() {
  std::string units;
  for (int c = 0x21; c < 0x7F; ++c) {
    if (c != ']' && !(c >= 'A' && c <= 'Z')) units.push_back(static_cast<char>(c));
  }
  return units;
}

}  // namespace

// The low k bits of an FNV-1a state after a unit depend only on the low k bits before
// it, and multiplication by the odd prime is invertible modulo 2^k. So the last two units
// (c2, c3) that bring a state s to the target t satisfy s == ((t * P^-1) ^ c3) * P^-1 ^ c2:
// a table of those states for every (c2, c3), then one unit c1 after the name's own
// prefix, steers the prefix into the table.
std::vector<std::string> FnvCollidingNames(uint32_t count) {
  uint32_t slots = 16;
  while (slots < 2ULL * count) slots *= 2;
  const uint32_t mask = slots - 1;
  const uint32_t target = 0;
  const uint32_t inverse = Inverse(kFnvPrime);
  const std::string alphabet = Alphabet();

  constexpr uint32_t kNoPair = UINT32_MAX;
  std::vector<uint32_t> pairBefore(slots, kNoPair);  // state -> c2 * 256 + c3
  for (const char c2 : alphabet) {
    for (const char c3 : alphabet) {
      const uint32_t afterC2 = ((target * inverse) ^ static_cast<unsigned char>(c3)) & mask;
      const uint32_t beforeC2 = ((afterC2 * inverse) ^ static_cast<unsigned char>(c2)) & mask;
      pairBefore[beforeC2] = static_cast<unsigned char>(c2) * 256U + static_cast<unsigned char>(c3);
    }
  }

  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "plgsession_%08x", i);
    std::string name;
    // A prefix that no c1 steers into the table gets one more unit and tries again.
    for (std::string base = prefix; name.empty(); base.push_back('_')) {
      const uint32_t state = Fnv(base);
      for (const char c1 : alphabet) {
        const uint32_t pair = pairBefore[FnvStep(state, static_cast<unsigned char>(c1)) & mask];
        if (pair != kNoPair) {
          name = base + c1 + static_cast<char>(pair >> 8) + static_cast<char>(pair & 0xFF);
          break;
        }
      }
    }
    if ((Fnv(name) & mask) != target) throw std::logic_error("a name missed the target slot");
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace psrl::bench
