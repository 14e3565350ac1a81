/*
 * Loads the library with dlopen, after copying it into the target folder if asked, and looks up
 * GetPSR. The handle is closed with the object, so the function pointer must not be used beyond
 * that.
 */
#include <dlfcn.h>

#include <cerrno>

#include <cstdlib>
#include <stdexcept>

#include "support/deployed_library.h"

namespace psrl::testing {

const char* const kLibraryFileName = "libpsrl.so";

LoadedLibrary::LoadedLibrary(const std::filesystem::path& folder, const std::string& fileName,
                             bool copy) {
  const auto target = folder / fileName;
  if (copy) {
    // PSRL_TEST_LIBRARY names another copy: a program run as another user may not reach
    // the build tree.
    const char* const library = std::getenv("PSRL_TEST_LIBRARY");
    std::filesystem::copy_file(library != nullptr ? library : PSRL_LIBRARY_PATH, target,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // RTLD_NOW makes unresolved functions fail here instead of at a first call; RTLD_LOCAL keeps the
  // library's symbols from libraries loaded later.
  module_ = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  getPsr_ = reinterpret_cast<GetPSRFunction>(dlsym(module_, "GetPSR"));
  if (getPsr_ == nullptr) throw std::runtime_error("GetPSR is not exported");
}

uint32_t LastError() { return static_cast<uint32_t>(errno); }

LoadedLibrary::~LoadedLibrary() {
  if (module_ != nullptr) dlclose(module_);
}

}  // namespace psrl::testing
