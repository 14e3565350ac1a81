// PrivateProfileValues answered one read at a time, by the calls it stands for: the
// Windows build's whole implementation, and the Linux build's for reads it cannot batch.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace psrl::platform {

inline void ReadProfileValuesOneByOne(const char16_t* section, ProfileValueRead* reads,
                                      size_t count, const char16_t* file) {
  if (reads == nullptr) {
    return;
  }
  for (size_t index = 0; index < count; ++index) {
    ProfileValueRead& read = reads[index];
    read.result = read.buffer != nullptr
                      ? PrivateProfileString(section, read.key, read.defaultText, read.buffer,
                                             read.size, file)
                      : PrivateProfileInt(section, read.key, read.defaultNumber, file);
  }
}

}  // namespace psrl::platform
