// Every system call the Linux file layer makes, listed once: the table's rows (see
// platform/system_call_table.h) and the typed calls the file layer makes through them,
// os::open(...), os::write(...)..., come from this list. A replacement reports errors as
// the real call does, through its result and errno; the file layer handles EINTR and
// short transfers itself, so a replacement may produce them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <iterator>

#include "platform/system_call_table.h"

// X(name, pointer type, the C library's call). Some calls are variadic (open) or may be
// macros or inline wrappers in the C library headers, hence lambdas.
#define PSRL_POSIX_SYSTEM_CALLS(X)                                                                \
  X(open, int (*)(const char*, int, mode_t),                                                      \
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); })           \
  X(close, int (*)(int), [](int fd) { return ::close(fd); })                                      \
  X(read, ssize_t (*)(int, void*, size_t),                                                        \
    [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); })                 \
  X(write, ssize_t (*)(int, const void*, size_t),                                                 \
    [](int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); })          \
  X(pwrite, ssize_t (*)(int, const void*, size_t, off_t),                                         \
    [](int fd, const void* buffer, size_t count, off_t offset) {                                  \
      return ::pwrite(fd, buffer, count, offset);                                                 \
    })                                                                                            \
  X(fstat, int (*)(int, struct stat*),                                                            \
    [](int fd, struct stat* info) { return ::fstat(fd, info); })                                  \
  X(stat, int (*)(const char*, struct stat*),                                                     \
    [](const char* path, struct stat* info) { return ::stat(path, info); })                       \
  X(lstat, int (*)(const char*, struct stat*),                                                    \
    [](const char* path, struct stat* info) { return ::lstat(path, info); })                      \
  X(readlink, ssize_t (*)(const char*, char*, size_t),                                            \
    [](const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); })   \
  X(getcwd, char* (*)(char*, size_t),                                                             \
    [](char* buffer, size_t size) { return ::getcwd(buffer, size); })                             \
  X(fsync, int (*)(int), [](int fd) { return ::fsync(fd); })                                      \
  X(ftruncate, int (*)(int, off_t), [](int fd, off_t length) { return ::ftruncate(fd, length); }) \
  X(fchmod, int (*)(int, mode_t), [](int fd, mode_t mode) { return ::fchmod(fd, mode); })         \
  X(fchown, int (*)(int, uid_t, gid_t),                                                           \
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); })                  \
  X(flock, int (*)(int, int), [](int fd, int operation) { return ::flock(fd, operation); })       \
  X(rename, int (*)(const char*, const char*),                                                    \
    [](const char* from, const char* to) { return ::rename(from, to); })                          \
  X(unlink, int (*)(const char*), [](const char* path) { return ::unlink(path); })                \
  /* Extended attributes (a POSIX ACL is one), kept when a file is replaced. */                   \
  X(flistxattr, ssize_t (*)(int, char*, size_t),                                                  \
    [](int fd, char* names, size_t size) { return ::flistxattr(fd, names, size); })               \
  X(fgetxattr, ssize_t (*)(int, const char*, void*, size_t),                                      \
    [](int fd, const char* name, void* value, size_t size) {                                      \
      return ::fgetxattr(fd, name, value, size);                                                  \
    })                                                                                            \
  X(fsetxattr, int (*)(int, const char*, const void*, size_t, int),                               \
    [](int fd, const char* name, const void* value, size_t size, int flags) {                     \
      return ::fsetxattr(fd, name, value, size, flags);                                           \
    })                                                                                            \
  X(fremovexattr, int (*)(int, const char*),                                                      \
    [](int fd, const char* name) { return ::fremovexattr(fd, name); })                            \
  /* The entries of a folder, to find stale temporary files. */                                   \
  X(opendir, DIR* (*)(const char*), [](const char* path) { return ::opendir(path); })             \
  X(readdir, struct dirent* (*)(DIR*), [](DIR* directory) { return ::readdir(directory); })       \
  X(closedir, int (*)(DIR*), [](DIR* directory) { return ::closedir(directory); })                \
  /* The calling thread's signal mask and pending signals: SIGXFSZ is held back while a */        \
  /* file is written, so that a file-size limit fails the write instead of killing. */            \
  /* pthread_sigmask returns an error number (not -1 and errno), as the real one does. */         \
  X(pthread_sigmask, int (*)(int, const sigset_t*, sigset_t*),                                    \
    [](int how, const sigset_t* set, sigset_t* old) { return ::pthread_sigmask(how, set, old); }) \
  X(sigpending, int (*)(sigset_t*), [](sigset_t* set) { return ::sigpending(set); })              \
  X(sigtimedwait, int (*)(const sigset_t*, siginfo_t*, const struct timespec*),                   \
    [](const sigset_t* set, siginfo_t* info, const struct timespec* timeout) {                    \
      return ::sigtimedwait(set, info, timeout);                                                  \
    })

namespace psrl::platform {

// The rows' positions in the table.
enum class SystemCallIndex : size_t {
#define PSRL_SYSTEM_CALL_INDEX(name, type, real) name,
  PSRL_POSIX_SYSTEM_CALLS(PSRL_SYSTEM_CALL_INDEX)
#undef PSRL_SYSTEM_CALL_INDEX
};
#define PSRL_SYSTEM_CALL_NAME(name, type, real) #name,
inline constexpr const char* kSystemCallNames[] = {PSRL_POSIX_SYSTEM_CALLS(PSRL_SYSTEM_CALL_NAME)};
#undef PSRL_SYSTEM_CALL_NAME
inline constexpr size_t kSystemCallCount = std::size(kSystemCallNames);

// Each row's pointer type, and its typed access (platform/system_call_table.h).
template <SystemCallIndex Index>
struct SystemCallType;
#define PSRL_SYSTEM_CALL_TYPE(name, pointer, real) \
  template <>                                      \
  struct SystemCallType<SystemCallIndex::name> {   \
    using type = pointer;                          \
  };
PSRL_POSIX_SYSTEM_CALLS(PSRL_SYSTEM_CALL_TYPE)
#undef PSRL_SYSTEM_CALL_TYPE
template <SystemCallIndex Index>
using SystemCallRowAt =
    SystemCallAt<static_cast<size_t>(Index), typename SystemCallType<Index>::type>;

// The calls the file layer makes: os::open(path, flags, mode), os::write(...)...
namespace os {
#define PSRL_SYSTEM_CALL_FUNCTION(name, pointer, real) \
  inline constexpr auto name = &SystemCallRowAt<SystemCallIndex::name>::Call;
PSRL_POSIX_SYSTEM_CALLS(PSRL_SYSTEM_CALL_FUNCTION)
#undef PSRL_SYSTEM_CALL_FUNCTION
}  // namespace os

}  // namespace psrl::platform
