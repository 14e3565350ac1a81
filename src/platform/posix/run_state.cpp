#include "platform/posix/run_state.h"

namespace psrl::platform::posix {

RunState& TheRunState() {
  static RunState state;
  return state;
}

}  // namespace psrl::platform::posix
