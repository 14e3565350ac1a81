#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace psrl::profile {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// The size of the mapping that holds a block: whole huge pages, since only a huge page
// that lies wholly inside the mapping becomes huge. A block of 2.3 MiB as whole pages
// would take one fault for its first 2 MiB and some 75 more for the rest, each of which
// costs as much as clearing a huge page; rounded up it takes two. What rounding adds is
// less than one huge page, and only for as long as the block lives.
size_t MappedSize(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

void* Map(size_t size) {
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

// A mapping of `size` bytes (whole huge pages), starting on a huge-page boundary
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
