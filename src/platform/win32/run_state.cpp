/*
 * Builds the run state on first use and shares that one.
 */
#include "platform/win32/run_state.h"

namespace psrl::platform::win32 {

SharedRunState& TheSharedRunState() {
  static SharedRunState shared;
  return shared;
}

}  // namespace psrl::platform::win32
