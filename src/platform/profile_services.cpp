// The profile services of platform.h over the project's own profile engine, the same on
// every platform: each runs under the platform's guard of its run state (run_state.h of
// the platform's folder), whose engine keeps a run's parsed files and changes.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "platform/platform.h"
#include "platform/profile_value_reads.h"
#include "profile_engine/found_value.h"
#include "profile_engine/profile_name.h"
#include "profile_engine/profile_text.h"
#include "run_state.h"

namespace psrl::platform {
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
  // The engine's rule: trimmed and folded as names compare on this platform.
  return Guarded(
      [&](RunState&) {
        return profile::FoldName(profile::TrimProfileText(std::u16string_view(name)));
      },
      [] { return std::u16string(); });
}

}  // namespace psrl::platform
