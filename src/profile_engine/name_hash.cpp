#include "profile_engine/name_hash.h"

#include <chrono>
#include <random>

#include "platform/made_at_load.h"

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
const platform::MadeAtLoad kKeyDrawnAtLoad(ProcessNameHashKey);
}  // namespace

}  // namespace psrl::profile
