/*
 * Takes bytes in pieces of any length and turns them into 128 bits. Add cuts them into 16-byte
 * blocks, which Block mixes into two running halves, and keeps what is left over for the next
 * call. Finish works on copies of the halves, so more bytes can still be added after it.
 */
#include "profile_engine/content_digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace psrl::profile {
namespace {

constexpr uint64_t kC1 = 0x87c37b91114253d5ULL;
constexpr uint64_t kC2 = 0x4cf5ad432745937fULL;

// Little-endian whatever the build, so that every build gives the same digest.
uint64_t Load64(const unsigned char* bytes) {
  uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}
// Takes at most 8 bytes, the first one lowest, as Load64 reads them; a ninth would shift by 64,
// which is undefined.
uint64_t LoadTail(const unsigned char* bytes, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t index = 0; index < count; ++index) {
    value |= uint64_t{bytes[index]} << (8 * index);
  }
  return value;
}

uint64_t Mix1(uint64_t k) { return std::rotl(k * kC1, 31) * kC2; }
uint64_t Mix2(uint64_t k) { return std::rotl(k * kC2, 33) * kC1; }

uint64_t Finalize(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

}  // namespace

void ContentDigester::Block(const unsigned char* bytes) {
  h1_ ^= Mix1(Load64(bytes));
  h1_ = std::rotl(h1_, 27) + h2_;
  h1_ = h1_ * 5 + 0x52dce729;
  // h1_ is already updated here and goes into h2_, so the order of these steps is part of the
  // digest.
  h2_ ^= Mix2(Load64(bytes + 8));
  h2_ = std::rotl(h2_, 31) + h1_;
  h2_ = h2_ * 5 + 0x38495ab5;
}

void ContentDigester::Add(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  length_ += size;
  if (pendingSize_ != 0) {
    const size_t taken = std::min<size_t>(size, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, data, taken);
    pendingSize_ += static_cast<uint32_t>(taken);
    data += taken;
    size -= taken;
    // Still short of a block: 5 bytes pending and 6 added make 11, and nothing is mixed yet.
    if (pendingSize_ < sizeof pending_) return;
    Block(pending_);
    pendingSize_ = 0;
  }
  for (; size >= sizeof pending_; data += sizeof pending_, size -= sizeof pending_) {
    Block(data);
  }
  if (size != 0) {
    std::memcpy(pending_, data, size);
    pendingSize_ = static_cast<uint32_t>(size);
  }
}

void ContentDigester::AddNumber(uint32_t number) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
      static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
  Add(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

ContentDigest ContentDigester::Finish() const {
  uint64_t h1 = h1_;
  uint64_t h2 = h2_;
  // Of 11 pending bytes, the last 3 go into h2 and the first 8 into h1.
  if (pendingSize_ > 8) h2 ^= Mix2(LoadTail(pending_ + 8, pendingSize_ - 8));
  if (pendingSize_ > 0) h1 ^= Mix1(LoadTail(pending_, std::min<uint32_t>(pendingSize_, 8)));
  // The length tells apart inputs whose tails differ only in zero bytes at the end.
  h1 ^= length_;
  h2 ^= length_;
  h1 += h2;
  h2 += h1;
  h1 = Finalize(h1);
  h2 = Finalize(h2);
  h1 += h2;
  h2 += h1;
  return {.high = h2, .low = h1};
}

}  // namespace psrl::profile
