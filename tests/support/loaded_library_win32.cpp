/*
 * Loads the library with LoadLibraryW, after copying it into the target folder if asked, and looks
 * up GetPSR. The module is released with the object, so the function pointer must not be used
 * beyond that.
 */
#include <windows.h>

#include <stdexcept>

#include "support/deployed_library.h"

namespace psrl::testing {

const char* const kLibraryFileName = "psrl.dll";

LoadedLibrary::LoadedLibrary(const std::filesystem::path& folder, const std::string& fileName,
                             bool copy) {
  const auto target = folder / fileName;
  if (copy) {
    std::filesystem::copy_file(PSRL_LIBRARY_PATH, target,
                               std::filesystem::copy_options::overwrite_existing);
  }
  const HMODULE module = LoadLibraryW(target.c_str());
  if (module == nullptr) {
    throw std::runtime_error("LoadLibraryW failed with error " + std::to_string(GetLastError()) +
                             ": " + target.string());
  }
  // Kept as void*, so it is cast back to HMODULE for release.
  module_ = module;
  // void (*)() is the type that any function pointer may pass through without a warning.
  getPsr_ = reinterpret_cast<GetPSRFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "GetPSR")));
  if (getPsr_ == nullptr) {
    // No destructor runs for an object whose constructor throws, so the module is released here.
    FreeLibrary(module);
    throw std::runtime_error("GetPSR is not exported");
  }
}

uint32_t LastError() { return GetLastError(); }

LoadedLibrary::~LoadedLibrary() {
  if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
}

}  // namespace psrl::testing
