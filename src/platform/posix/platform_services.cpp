// The platform services of platform.h on Linux: module lookup through the loader, named
// events as abstract sockets, code pages through iconv, and the profile functions through
// the library's own profile engine. Every service runs under the run state's guard.
#include "platform/platform.h"
#include "platform/profile_value_reads.h"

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
#include "profile_engine/profile_name.h"
#include "profile_engine/profile_text.h"

namespace psrl::platform {

using posix::Guarded;
using posix::RunState;

const char16_t kPathSeparator = u'/';
const char* const kLibraryModuleName = "libpsrl.so";
const bool kChangesWaitForEndOfRun = true;

// ---- Module lookup ----

ModuleHandle FindLoadedModule(const char* fileName) {
  return Guarded([&](RunState&) { return posix::FindLoadedModuleByName(fileName); },
                 [] { return ModuleHandle{nullptr}; });
}

uint32_t QueryModulePath(ModuleHandle module, char16_t* buffer, uint32_t size) {
  return Guarded([&](RunState&) { return posix::CopyModulePath(module, buffer, size); },
                 [] { return 0U; });
}

// ---- Profile files ----

namespace {

// What PrivateProfileInt answers for `value` as the engine found it (null when missing).
uint32_t IntAnswer(const profile::FoundValue* value, int32_t defaultValue) {
  return value == nullptr ? profile::ProfileIntFromValue(std::nullopt, defaultValue)
                          : value->ToInt(defaultValue);
}
uint32_t IntAnswerOfText(const std::u16string* value, int32_t defaultValue) {
  const profile::FoundValue found(value != nullptr ? *value : std::u16string_view());
  return IntAnswer(value != nullptr ? &found : nullptr, defaultValue);
}

// What PrivateProfileString copies for `value` as the engine found it (null when missing).
uint32_t TextAnswer(const profile::FoundValue* value, const char16_t* defaultValue,
                    char16_t* buffer, uint32_t size) {
  return value == nullptr
             ? profile::CopyProfileValue(profile::ProfileDefaultText(defaultValue), buffer, size)
             : value->CopyTo(buffer, size);
}
uint32_t TextAnswerOfText(const std::u16string* value, const char16_t* defaultValue,
                          char16_t* buffer, uint32_t size) {
  const profile::FoundValue found(value != nullptr ? *value : std::u16string_view());
  return TextAnswer(value != nullptr ? &found : nullptr, defaultValue, buffer, size);
}

}  // namespace

uint32_t PrivateProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                           const char16_t* file) {
  const auto fallback = [&] { return static_cast<uint32_t>(defaultValue); };
  if (section == nullptr || key == nullptr) {
    return fallback();
  }
  return Guarded(
      [&](RunState& run) {
        return IntAnswerOfText(run.profiles.ReadValue(file, section, key), defaultValue);
      },
      fallback);
}

uint32_t PrivateProfileString(const char16_t* section, const char16_t* key,
                              const char16_t* defaultValue, char16_t* buffer, uint32_t size,
                              const char16_t* file) {
  const auto fallback = [&] { return TextAnswerOfText(nullptr, defaultValue, buffer, size); };
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  if (section == nullptr || key == nullptr) {
    return fallback();
  }
  return Guarded(
      [&](RunState& run) {
        return TextAnswerOfText(run.profiles.ReadValue(file, section, key), defaultValue, buffer,
                                size);
      },
      fallback);
}

namespace {

// A read answered as its own call would answer it; `value` null: the value is missing (or
// the reads failed as a whole).
void Answer(ProfileValueRead& read, const profile::FoundValue* value) {
  read.result = read.buffer == nullptr
                    ? IntAnswer(value, read.defaultNumber)
                    : TextAnswer(value, read.defaultText, read.buffer, read.size);
}

bool AnyKeyless(const ProfileValueRead* reads, size_t count) {
  return std::any_of(reads, reads + count,
                     [](const ProfileValueRead& read) { return read.key == nullptr; });
}

// The keys that the engine reads at once.
constexpr size_t kKeysAtOnce = 16;

}  // namespace

void PrivateProfileValues(const char16_t* section, ProfileValueRead* reads, size_t count,
                          const char16_t* file) {
  if (reads == nullptr) {
    return;
  }
  if (section == nullptr || AnyKeyless(reads, count)) {
    // One by one, as each call alone answers a missing name.
    ReadProfileValuesOneByOne(section, reads, count, file);
    return;
  }
  for (size_t first = 0; first < count; first += kKeysAtOnce) {
    const size_t batch = std::min(kKeysAtOnce, count - first);
    std::array<const char16_t*, kKeysAtOnce> keys{};
    for (size_t index = 0; index < batch; ++index) keys[index] = reads[first + index].key;
    Guarded(
        [&](RunState& run) {
          run.profiles.ReadValues(file, section, std::span(keys.data(), batch),
                                  [&](size_t index, const profile::FoundValue* value) {
                                    Answer(reads[first + index], value);
                                  });
          return true;
        },
        [&] {
          // Nothing could be read: every read of this batch gives its default.
          for (size_t index = 0; index < batch; ++index) Answer(reads[first + index], nullptr);
          return true;
        });
  }
}

bool PrivateProfileValuesOfSections(const char16_t* const* sections, size_t sectionCount,
                                    ProfileValueRead* reads, size_t count, const char16_t* file,
                                    SectionValuesVisit visit, void* context) {
  if (sectionCount == 0) {
    return true;
  }
  if (sections == nullptr || visit == nullptr) {
    return false;
  }
  const bool anyNameless =
      std::find(sections, sections + sectionCount, nullptr) != sections + sectionCount;
  if (reads == nullptr || count > kKeysAtOnce || AnyKeyless(reads, count) || anyNameless) {
    return ReadSectionsValuesOneByOne(sections, sectionCount, reads, count, file, visit, context);
  }
  std::array<const char16_t*, kKeysAtOnce> keys{};
  for (size_t index = 0; index < count; ++index) keys[index] = reads[index].key;
  return Guarded(
      [&](RunState& run) {
        run.profiles.ReadValuesOfSections(
            file, std::span(sections, sectionCount), std::span(keys.data(), count),
            [&](size_t index, const profile::FoundValue* value) { Answer(reads[index], value); },
            [&](size_t section) { return visit(context, section); });
        return true;
      },
      [] { return false; });
}

uint32_t PrivateProfileSectionNames(char16_t* buffer, uint32_t size, const char16_t* file) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  return Guarded([&](RunState& run) { return run.profiles.ListSectionNames(file, buffer, size); },
                 [&] {
                   buffer[0] = 0;
                   return 0U;
                 });
}

bool PrivateProfileDeleteSection(const char16_t* section, const char16_t* file) {
  if (section == nullptr) {
    return false;
  }
  return Guarded([&](RunState& run) { return run.profiles.DeleteSection(file, section); },
                 [] { return false; });
}

void PrivateProfileDeleteSections(const char16_t* const* sections, size_t count,
                                  const char16_t* file) {
  if (sections == nullptr) {
    return;
  }
  size_t done = 0;
  if (std::find(sections, sections + count, nullptr) == sections + count) {
    Guarded(
        [&](RunState& run) {
          run.profiles.DeleteSections(file, std::span(sections, count), done);
          return true;
        },
        [] { return false; });
  }
  // What a failure (or a missing name) left undone goes one by one, as separate calls.
  for (; done < count; ++done) {
    PrivateProfileDeleteSection(sections[done], file);
  }
}

bool PrivateProfileWriteString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* file) {
  if (section == nullptr || key == nullptr || value == nullptr) {
    return false;
  }
  return Guarded([&](RunState& run) { return run.profiles.WriteString(file, section, key, value); },
                 [] { return false; });
}

std::u16string ProfileNameKey(const char16_t* name) noexcept {
  if (name == nullptr) {
    return {};
  }
  // The engine's rule: trimmed, A-Z folded, and (decoding being lossless) nothing else.
  return Guarded(
      [&](RunState&) {
        return profile::FoldName(profile::TrimProfileText(std::u16string_view(name)));
      },
      [] { return std::u16string(); });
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

// ---- One report at a time ----

StoreLockResult LockStore(const char16_t* store, uint32_t waitMilliseconds) {
  if (store == nullptr) {
    return StoreLockResult::kFailed;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  return Guarded(
      [&](RunState& run) {
        // A snapshot taken before this lock says nothing about the store under it.
        run.liveness.Forget();
        switch (run.profiles.LockFolderOf(store, deadline)) {
          case profile::LockOutcome::kLocked:
            return StoreLockResult::kLocked;
          case profile::LockOutcome::kTimedOut:
            return StoreLockResult::kTimedOut;
          default:
            return StoreLockResult::kFailed;
        }
      },
      // Another thread's lock or run holds the state: one holder per process.
      [] { return StoreLockResult::kFailed; }, posix::Claim::kOwn);
}

void UnlockStore() noexcept {
  Guarded(
      [](RunState& run) {
        run.liveness.Forget();
        run.profiles.UnlockFolder();
        return true;
      },
      [] { return false; });
}

// ---- The caller's last error ----

void SetCallerError(uint32_t code) noexcept { errno = static_cast<int>(code); }

// ---- Processes ----

void CallInForkedChild(void (*reset)() noexcept) { pthread_atfork(nullptr, nullptr, reset); }

// ---- Run scope ----

void BeginRun() {
  Guarded(
      [](RunState& run) {
        if (run.depth++ == 0) {
          run.profiles.BeginRun();
          // Under the store's lock, after it was taken and before the store is read: see
          // LivenessSnapshot for why one snapshot answers for every session of the run.
          // Without it (no lock, or sock_diag unavailable) each session is probed.
          if (run.profiles.HoldsFolderLock()) {
            run.liveness.Take();
          }
        }
        return true;
      },
      // Without a run (also while another thread has one) every call stands alone, which
      // is slower but correct.
      [] { return false; }, posix::Claim::kOwn);
}

uint32_t EndRun(bool apply) noexcept {
  return Guarded(
      [apply](RunState& run) {
        if (run.depth == 0 || --run.depth > 0) {
          return 0U;
        }
        run.liveness.Forget();
        run.probe.Close();
        run.converters.CloseAll();
        return static_cast<uint32_t>(run.profiles.EndRun(apply));
      },
      [] { return 0U; });
}

}  // namespace psrl::platform
