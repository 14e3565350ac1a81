// PrivateProfileValues answered one read at a time, and PrivateProfileValuesOfSections one
// section at a time, by the calls they stand for: the Windows build's whole
// implementation, and the Linux build's for reads it cannot batch.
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

// PrivateProfileValuesOfSections as one PrivateProfileValues call per section.
inline bool ReadSectionsValuesOneByOne(const char16_t* const* sections, size_t sectionCount,
                                       ProfileValueRead* reads, size_t count, const char16_t* file,
                                       SectionValuesVisit visit, void* context) {
  for (size_t section = 0; section < sectionCount; ++section) {
    PrivateProfileValues(sections[section], reads, count, file);
    if (!visit(context, section)) {
      break;
    }
  }
  return true;
}

}  // namespace psrl::platform
