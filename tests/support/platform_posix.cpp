// The Linux side of the tests' platform helpers: stores are plain files whose bytes the
// engine keeps, so they are written and checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <system_error>

#include "support/platform_cases.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::testing {

bool AppliesHere(Platforms platforms) { return platforms != Platforms::kWindowsOnly; }

// Follows the /proc link to the program's real path and throws if that fails.
std::filesystem::path HostExecutablePath() { return std::filesystem::canonical("/proc/self/exe"); }

bool MakeFileSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  // With an error code, a failure such as an existing `link` returns false instead of throwing.
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}

const char* const kSystemLibraryName = "libc.so.6";
const char* const kNullDevice = "/dev/null";

// The umask may narrow these permissions; a path that exists already gives false.
bool MakeFifo(const std::filesystem::path& fifo) { return mkfifo(fifo.c_str(), 0644) == 0; }

bool MakeReadOnly(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  constexpr fs::perms kWrite =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  std::error_code error;
  fs::permissions(path, kWrite, fs::perm_options::remove, error);
  if (error) return false;
  // Whether it binds: a write that it should refuse.
  const bool folder = fs::is_directory(path);
  // A folder cannot be opened for writing, so creating a file inside it stands in for the test.
  const fs::path probe = folder ? path / "psrl-write-probe" : path;
  bool refused = false;
  {
    // Append mode leaves an existing file's content alone, where plain output would truncate it.
    // The block closes the stream before the probe is removed.
    std::ofstream stream(probe, std::ios::binary | std::ios::app);
    refused = !stream;
  }
  if (folder && !refused) fs::remove(probe, error);
  // Gives back the owner's bit only: a 0664 file went to 0444 and ends as 0644.
  if (!refused) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
  return refused;
}

void WriteStore(const std::filesystem::path& file, const StoreContent& content,
                const StoreFormat& format) {
  WriteFileBytes(file, StoreBytes(content, format));
}

void ExpectStore(const std::filesystem::path& file, const StoreContent& expected,
                 const StoreFormat& format) {
  // Builds the expected bytes as WriteStore does, so a difference in format fails as well as one
  // in content.
  EXPECT_EQ(ReadFileBytes(file), StoreBytes(expected, format));
}

}  // namespace psrl::testing
