// Process-wide state made when the library is loaded instead of at its first use.
//
// A function-local static is made under a guard at its first use. A fork that lands while
// another thread holds that guard leaves it held for ever in the child, whose first call
// then waits on it. Made while the library is loaded, before any host thread can call it,
// the state leaves no guard to take. Windows has no fork, and runs a library's
// initialisers under its loader lock, where making the state could wait on it: there it is
// made at its first use.
#pragma once

namespace psrl::platform {

// Declared at namespace scope as `const MadeAtLoad name(TheState);`: calls TheState()
// while the library is loaded, on the platforms that fork.
class MadeAtLoad {
 public:
  template <typename State>
  explicit MadeAtLoad(State& (*make)()) {
#ifdef _WIN32
    static_cast<void>(make);
#else
    static_cast<void>(make());
#endif
  }
};

}  // namespace psrl::platform
