// The platform services of platform.h on Linux: module lookup through the loader, named
// events as abstract sockets, code pages through iconv. Every service runs under the run
// state's guard.
#include "platform/platform.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/posix/module_lookup.h"
#include "platform/posix/run_state.h"

namespace psrl::platform {

const char16_t kPathSeparator = u'/';
const char* const kLibraryModuleName = "libpsrl.so";

// ---- Module lookup ----

ModuleHandle FindLoadedModule(const char* fileName) {
  return Guarded([&](RunState&) { return posix::FindLoadedModuleByName(fileName); },
                 [] { return ModuleHandle{nullptr}; });
}

uint32_t QueryModulePath(ModuleHandle module, char16_t* buffer, uint32_t size) {
  return Guarded([&](RunState&) { return posix::CopyModulePath(module, buffer, size); },
                 [] { return 0U; });
}

// ---- Named events ----

bool NamedEventIsOpen(const char16_t* name) {
  if (name == nullptr) {
    return false;
  }
  return Guarded(
      [&](RunState& run) {
        if (run.inRun() && run.liveness.NoneBound()) {
          return false;
        }
        const posix::EventAddress address = posix::MakeEventAddress(name);
        if (run.inRun()) {
          switch (run.liveness.Lookup(address)) {
            case posix::LivenessSnapshot::Answer::kLive:
              return true;
            case posix::LivenessSnapshot::Answer::kFinished:
              return false;
            case posix::LivenessSnapshot::Answer::kUnknown:
              break;
          }
          return run.probe.IsLive(address);
        }
        posix::EventProbe probe;  // closed again at once
        return probe.IsLive(address);
      },
      [] { return false; });
}

// ---- Code pages ----

int32_t ConvertToCodePage(uint32_t codePage, const char16_t* text, char* out, int32_t outSize) {
  if (text == nullptr || outSize < 0) {
    return 0;
  }
  if (outSize == 0) {
    out = nullptr;  // a size of 0 asks for the size needed
  }
  return Guarded(
      [&](RunState& run) -> int32_t {
        std::string converted;
        bool done = false;
        if (run.inRun()) {
          done = run.converters.Convert(codePage, text, converted);
        } else {
          posix::CodePageConverters converters;  // closed again at once
          done = converters.Convert(codePage, text, converted);
        }
        const size_t needed = converted.size() + 1;
        if (!done || needed > static_cast<size_t>(INT32_MAX)) {
          return 0;
        }
        if (out == nullptr) {
          return static_cast<int32_t>(needed);
        }
        if (needed > static_cast<size_t>(outSize)) {
          return 0;
        }
        std::memcpy(out, converted.data(), converted.size());
        out[converted.size()] = '\0';
        return static_cast<int32_t>(needed);
      },
      [] { return 0; });
}

// ---- The caller's last error ----

void SetCallerError(uint32_t code) noexcept { errno = static_cast<int>(code); }

// ---- Processes ----

void CallInForkedChild(void (*reset)() noexcept) { pthread_atfork(nullptr, nullptr, reset); }

// ---- Run scope ----

void BeginRun(bool storeLocked) {
  Guarded(
      [storeLocked](RunState& run) {
        if (run.depth++ == 0 && storeLocked) {
          // Under the store's lock, after it was taken and before the store is read: see
          // LivenessSnapshot for why one snapshot answers for every session of the run.
          // Without it (no lock, or sock_diag unavailable) each session is probed.
          run.liveness.Take();
        }
        return true;
      },
      // Without a run (also while another thread has one) every call stands alone, which
      // is slower but correct.
      [] { return false; }, Claim::kOwn);
}

void EndRun() noexcept {
  Guarded(
      [](RunState& run) {
        if (run.depth == 0 || --run.depth > 0) {
          return false;
        }
        run.liveness.Forget();
        run.probe.Close();
        run.converters.CloseAll();
        return true;
      },
      [] { return false; });
}

void ForgetLiveSessions() noexcept {
  Guarded(
      [](RunState& run) {
        run.liveness.Forget();
        return true;
      },
      [] { return false; });
}

}  // namespace psrl::platform
