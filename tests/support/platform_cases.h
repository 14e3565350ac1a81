// What differs between the platforms the tests run on, for the cases that say so.
//
// Most cases hold on every platform. A few state what only one platform's layer does:
// the Linux engine keeps a store's bytes and treats the ANSI code page as UTF-8, while
// Windows (as Wine implements it) converts with best-fit characters and rewrites a
// changed profile file in its own layout.
#pragma once

#include <filesystem>

namespace psrl::testing {

enum class Platforms { kAll, kLinuxOnly, kWindowsOnly };

// True when a case marked `platforms` applies to the platform this program was built for.
bool AppliesHere(Platforms platforms);

// The full path of the running test program.
std::filesystem::path HostExecutablePath();

// A system library that every program here has loaded ("libc.so.6", "kernel32.dll").
extern const char* const kSystemLibraryName;

// Makes `link` a symbolic link to the file `target`; false when this system cannot.
bool MakeFileSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Makes `fifo` a FIFO; false where the system has none (Windows).
bool MakeFifo(const std::filesystem::path& fifo);

// A character device that takes every byte and keeps none ("/dev/null", "NUL").
extern const char* const kNullDevice;

// Takes write permission away from the file or folder `path` and returns true when that
// binds this process: permission bits do not bind root, which gets false and the
// permission back. On Windows it sets a file's read-only attribute; a folder gets false.
bool MakeReadOnly(const std::filesystem::path& path);

}  // namespace psrl::testing
