#include "profile_engine/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace psrl::profile {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

// The size of the mapping that holds a block: whole pages. Only the huge pages that lie
// wholly inside it become huge; the rest is paged as usual, so no memory is wasted on
// rounding.
size_t MappedSize(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

void* Map(size_t size) {
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

// A mapping of `size` bytes (a multiple of kPage), starting on a huge-page boundary
// where possible: one huge page more is mapped, and what lies outside the aligned range
// is unmapped again.
void* MapAligned(size_t size) {
  const size_t reserved = size + kHugePage;
  void* mapped = Map(reserved);
  if (mapped == nullptr) {
    return Map(size);  // unaligned: paged as usual
  }
  // Offsets from the mapping's start, so that the addresses stay pointers.
  char* const base = static_cast<char*>(mapped);
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const size_t lead = (kHugePage - start % kHugePage) % kHugePage;
  char* const block = base + lead;
  if (lead > 0) {
    munmap(base, lead);
  }
  if (reserved > lead + size) {
    munmap(block + size, reserved - (lead + size));
  }
  // Only advice: where huge pages are off or unavailable the block is paged as usual.
  (void)madvise(block, size, MADV_HUGEPAGE);
  return block;
}

// Whether a block of `bytes` is mapped (or else from operator new): decided by the size
// alone, since operator new may be the host's and return any address.
bool IsMapped(size_t bytes) { return bytes >= kHugePage && bytes <= SIZE_MAX - 2 * kHugePage; }

}  // namespace

void* AllocateLarge(size_t bytes) {
  if (!IsMapped(bytes)) {
    return ::operator new(bytes);
  }
  void* block = MapAligned(MappedSize(bytes));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void FreeLarge(void* block, size_t bytes) noexcept {
  if (block == nullptr) {
    return;
  }
  if (IsMapped(bytes)) {
    munmap(block, MappedSize(bytes));
  } else {
    ::operator delete(block);
  }
}

}  // namespace psrl::profile
