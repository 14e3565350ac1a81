// Calls into the C library that must not be under way in one thread while another thread
// forks. glibc does not reset in the child every lock such a call holds: a thread inside
// dl_iterate_phdr at the fork leaves the loader's list of objects locked in the child for
// ever, and iconv_open and iconv_close hold the converters' registry (and the loader) in
// the same way. The child's next such call, and so every call of the library there, would
// hang. Each of these calls of ours runs apart from fork: under a mutex that the fork's
// prepare handler takes too, so that a fork waits until the call is done (it takes
// microseconds) and no child starts inside one.
#pragma once

#include <utility>

namespace psrl::platform::posix {

// Holds the exclusion from construction to destruction. Not recursive: what runs under it
// must not take it again, nor fork.
class ForkExclusion {
 public:
  ForkExclusion() noexcept;
  ~ForkExclusion();
  ForkExclusion(const ForkExclusion&) = delete;
  ForkExclusion& operator=(const ForkExclusion&) = delete;
};

// `call()` run apart from fork.
template <typename Call>
decltype(auto) ApartFromFork(Call&& call) {
  const ForkExclusion exclusion;
  return std::forward<Call>(call)();
}

}  // namespace psrl::platform::posix
