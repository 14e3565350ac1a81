// A 128-bit digest of text, for telling whether a section that comes back into a file is a
// copy of one deleted before: a record of deletions keeps one per section for weeks, across
// processes, so it must not collide by chance, and it is taken of every section a report
// deletes, so it must be quick. MurmurHash3's x64 128-bit variant, fed in pieces: the same
// bytes give the same digest however they are cut, on every build (32 or 64 bits), since
// records written by one are read by the others. Not for defence against crafted input:
// whoever can write the file can delete its sections anyway.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace psrl::profile {

struct ContentDigest {
  uint64_t high = 0;
  uint64_t low = 0;
  auto operator<=>(const ContentDigest&) const = default;
};

class ContentDigester {
 public:
  void Add(std::string_view bytes);
  void AddUnit(uint8_t byte) { Add(std::string_view(reinterpret_cast<const char*>(&byte), 1)); }
  // A number as its four bytes, little-endian: lengths that keep pieces apart.
  void AddNumber(uint32_t number);
  ContentDigest Finish() const;

 private:
  void Block(const unsigned char* bytes);

  uint64_t h1_ = 0;
  uint64_t h2_ = 0;
  uint64_t length_ = 0;
  unsigned char pending_[16] = {};
  uint32_t pendingSize_ = 0;
};

}  // namespace psrl::profile
