// Module lookup on Linux: the loaded shared objects as dl_iterate_phdr lists them, and
// /proc/self/exe for the host executable.
#pragma once

#include <cstdint>

namespace psrl::platform::posix {

// The load address of the loaded object whose file name (last path component) is
// `fileName`, or null.
const void* FindLoadedModuleByName(const char* fileName);

// The full path of the module loaded at `module` (null: the host executable) into
// `buffer`, with GetModuleFileNameW's results.
uint32_t CopyModulePath(const void* module, char16_t* buffer, uint32_t size);

}  // namespace psrl::platform::posix
