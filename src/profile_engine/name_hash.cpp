#include "profile_engine/name_hash.h"

#include <chrono>
#include <random>

namespace psrl::profile {
namespace {

SipKey DrawKey() {
  SipKey key;
  try {
    std::random_device device;
    const auto draw64 = [&device] {
      return (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(device());
    };
    key.k0 = draw64();
    key.k1 = draw64();
  } catch (...) {
    // No random source: the clock and an address still differ between processes, which
    // keeps a file written in advance from aiming at the key.
    key.k0 = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k1 = reinterpret_cast<uintptr_t>(&key) ^
             static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
  return key;
}

}  // namespace

const SipKey& ProcessNameHashKey() {
  static const SipKey key = DrawKey();
  return key;
}

namespace {
// Made when the library is loaded rather than by its first call: a fork that lands while
// another thread is inside the first call's initialisation of it would leave the child
// waiting for ever on that initialisation's guard. (Windows has no fork, and runs a
// library's initialisers under its loader lock: there it is made at the first call.)
#ifndef _WIN32
[[maybe_unused]] const SipKey& g_drawnAtLoad = ProcessNameHashKey();
#endif
}  // namespace

}  // namespace psrl::profile
