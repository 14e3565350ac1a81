// The Linux half of system_call_faults: a counting call per row of the table, made from
// the row's type, and the errors worth injecting.
#include <cerrno>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/system_call_faults.h"
#include "support/system_call_faults_platform.h"

namespace psrl::testing {
namespace faults {
namespace {

using platform::SystemCallIndex;

template <typename First, typename... Rest>
std::string_view PathOf(First first, Rest...) {
  if constexpr (std::is_same_v<First, const char*>) {
    return first;
  } else {
    return {};
  }
}

// The counting call of row `Index`: it fails as the C library's call does (-1 or a null
// pointer, and errno), or transfers fewer bytes.
template <SystemCallIndex Index, typename Function>
struct Faulty;

template <SystemCallIndex Index, typename Result, typename... Parameters>
struct Faulty<Index, Result (*)(Parameters...)> {
  static Result Call(Parameters... arguments) {
    const auto real = platform::SystemCallRowAt<Index>::Original();
    int error = 0;
    unsigned openFlags = 0;
    if constexpr (Index == SystemCallIndex::open) {
      openFlags = static_cast<unsigned>(std::get<1>(std::tie(arguments...)));
    }
    const Verdict verdict =
        Strike(static_cast<size_t>(Index), error, PathOf(arguments...), openFlags);
    if constexpr (Index == SystemCallIndex::write || Index == SystemCallIndex::pwrite) {
      if (verdict == Verdict::kShorten) {
        auto& count = std::get<2>(std::tie(arguments...));
        if (count > 1) count /= 2;
      }
    }
    if (verdict != Verdict::kFail) return real(arguments...);
    if constexpr (Index == SystemCallIndex::pthread_sigmask) {
      return error;  // reported as its result, not through errno
    } else if constexpr (Index == SystemCallIndex::close || Index == SystemCallIndex::closedir) {
      // Linux releases the descriptor even when close reports an error.
      real(arguments...);
      errno = error;
      return -1;
    } else {
      errno = error;
      if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
      } else {
        return Result{-1};
      }
    }
  }
};

}  // namespace

void InstallFaultyCalls() { InstallFaultyRows<Faulty>(); }

std::string ErrorName(int error) { return strerrorname_np(error); }

int InputOutputError() { return EIO; }

}  // namespace faults

namespace {

bool CanBeInterrupted(std::string_view call) {
  for (const std::string_view name : {"open", "close", "read", "write", "pwrite", "fsync",
                                      "ftruncate", "flock", "sigtimedwait"}) {
    if (call == name) return true;
  }
  return false;
}

}  // namespace

std::vector<SystemCallFault> FaultsToInject(std::string_view call) {
  std::vector<SystemCallFault> faults;
  const bool writes = call == "write" || call == "pwrite";
  for (const FaultPersistence persistence :
       {FaultPersistence::kOnce, FaultPersistence::kFromThenOn}) {
    for (const int error : {EIO, ENOSPC, EACCES}) {
      faults.push_back({.call = std::string(call), .error = error, .persistence = persistence});
    }
    if (writes) {
      faults.push_back(
          {.call = std::string(call), .persistence = persistence, .shortTransfer = true});
    }
  }
  // A real call is interrupted now and then, never from then on.
  if (CanBeInterrupted(call)) {
    faults.push_back({.call = std::string(call), .error = EINTR});
  }
  return faults;
}

bool IsTransient(const SystemCallFault& fault) {
  if (fault.persistence != FaultPersistence::kOnce) {
    return fault.shortTransfer;
  }
  return fault.shortTransfer || (fault.error == EINTR && fault.call != "close");
}

}  // namespace psrl::testing
