// The hash of section and key names: SipHash over the folded UTF-16 code units, keyed
// with a random key drawn once per process, so that the author of a file cannot choose
// names that collide in the name index.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/text_rules.h"
#include "profile_engine/profile_text.h"

namespace psrl::profile {

struct SipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

// The key of this process: random, drawn on first use.
const SipKey& ProcessNameHashKey();

// SipHash-c-d over a message fed as 16-bit units, each as its two bytes in little-endian
// order (the message is the units' UTF-16LE bytes).
template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  explicit SipHasher(const SipKey& key)
      : v0_(key.k0 ^ 0x736f6d6570736575ULL),
        v1_(key.k1 ^ 0x646f72616e646f6dULL),
        v2_(key.k0 ^ 0x6c7967656e657261ULL),
        v3_(key.k1 ^ 0x7465646279746573ULL) {}

  void Add(char16_t unit) {
    pending_ |= static_cast<uint64_t>(unit) << (16 * (units_ % 4));
    if (++units_ % 4 == 0) {
      Compress(pending_);
      pending_ = 0;
    }
  }

  // Add() for each of `count` bytes below 0x80, each its own unit, folded as
  // platform::FoldAsciiLetter folds them: four at a time once a block starts.
  void AddAsciiBytesFolded(const char* bytes, size_t count) {
    while (count > 0 && units_ % 4 != 0) {
      AddFoldedByte(*bytes++);
      --count;
    }
    for (; count >= 4; bytes += 4, count -= 4) {
      uint32_t word = 0;
      std::memcpy(&word, bytes, sizeof word);
      word = FoldAsciiWord(word);
      // Bytes b0..b3 (first in memory lowest) become the units b0..b3 of one block.
      uint64_t block = word;
      block = (block | (block << 16)) & 0x0000FFFF0000FFFFULL;
      block = (block | (block << 8)) & 0x00FF00FF00FF00FFULL;
      units_ += 4;
      Compress(block);
    }
    while (count > 0) {
      AddFoldedByte(*bytes++);
      --count;
    }
  }

  uint64_t Finish() {
    const uint64_t lengthInBytes = 2 * static_cast<uint64_t>(units_);
    Compress(pending_ | (lengthInBytes << 56));
    v2_ ^= 0xFF;
    for (int i = 0; i < FinalizationRounds; ++i) Round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void AddFoldedByte(char byte) {
    Add(platform::FoldAsciiLetter(static_cast<unsigned char>(byte)));
  }
  // A-Z to a-z in four bytes below 0x80, read as a little-endian word.
  static uint32_t FoldAsciiWord(uint32_t word) {
    const uint32_t fromA = word + 0x01010101U * (0x80 - 'A');      // high bit: byte >= 'A'
    const uint32_t pastZ = word + 0x01010101U * (0x80 - 'Z' - 1);  // high bit: byte > 'Z'
    const uint32_t upper = fromA & ~pastZ & 0x80808080U;
    return word | (upper >> 2);
  }

  void Compress(uint64_t block) {
    v3_ ^= block;
    for (int i = 0; i < CompressionRounds; ++i) Round();
    v0_ ^= block;
  }
  void Round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t pending_ = 0;
  uint32_t units_ = 0;
};

// The name index's hash: SipHash-1-3 with the process key, its low 32 bits. Feed it the
// folded units of a name.
class NameHasher {
 public:
  NameHasher() : sip_(ProcessNameHashKey()) {}
  void Add(char16_t foldedUnit) { sip_.Add(foldedUnit); }
  // The bytes below 0x80 of a UTF-8 name, folded here.
  void AddAsciiBytes(const char* bytes, size_t count) { sip_.AddAsciiBytesFolded(bytes, count); }
  uint32_t Finish() { return static_cast<uint32_t>(sip_.Finish()); }

 private:
  SipHasher<1, 3> sip_;
};

}  // namespace psrl::profile
