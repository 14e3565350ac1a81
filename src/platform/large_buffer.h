// Memory for the large arrays of a parsed file: its bytes and its sections.
//
// A large store fills tens of MiB of fresh memory per report. Filled 4 KiB page by 4 KiB
// page, each first touch is a page fault, and on a virtual machine the faults cost more
// than reading the file's bytes (docs/performance.md measures both). Blocks of 2 MiB or
// more are therefore mapped straight from the system as whole 2 MiB pages, aligned to
// 2 MiB, with transparent huge pages asked for (a fault per 2 MiB where the system grants
// them), and given back whole when freed. Smaller blocks come from operator new as usual.
// Whether a block is mapped follows from its size alone: operator new may be the host's
// own and return any address.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace psrl::profile {

// `bytes` of memory, aligned for any type; throws std::bad_alloc when there is none.
void* AllocateLarge(size_t bytes);
// Frees a block of AllocateLarge, given the same size.
void FreeLarge(void* block, size_t bytes) noexcept;

template <typename T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  // Implicit, as allocators' rebinding copies are.
  template <typename U>
  LargeAllocator(const LargeAllocator<U>& /*other*/) noexcept {}

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(AllocateLarge(count * sizeof(T)));
  }
  void deallocate(T* block, size_t count) noexcept { FreeLarge(block, count * sizeof(T)); }

  template <typename U>
  bool operator==(const LargeAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

// A file's bytes.
using FileBytes = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace psrl::profile
