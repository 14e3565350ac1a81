#include "platform/large_buffer.h"

#include <windows.h>

namespace psrl::profile {
namespace {

// Blocks from this size on come straight from the system, and go back to it whole when
// freed: a host that reports a large store once does not keep its heap grown for ever.
constexpr size_t kMappedFrom = size_t{1} << 20;

bool IsMapped(size_t bytes) { return bytes >= kMappedFrom; }

}  // namespace

void* AllocateLarge(size_t bytes) {
  if (!IsMapped(bytes)) {
    return ::operator new(bytes);
  }
  void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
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
    VirtualFree(block, 0, MEM_RELEASE);
  } else {
    ::operator delete(block);
  }
}

}  // namespace psrl::profile
