// The profile functions over the process's engine (engine_run.h), which keeps a run's
// parsed files and changes.
#include "files/profile_functions.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "files/engine_run.h"
#include "profile_engine/found_value.h"
#include "profile_engine/profile_engine.h"
#include "profile_engine/profile_name.h"
#include "profile_engine/profile_text.h"

namespace psrl::files {
namespace {

// What PrivateProfileInt answers for `value` as the engine found it (null when missing).
uint32_t IntAnswer(const profile::FoundValue* value, int32_t defaultValue) {
  // A missing value and an empty one differ here: null takes the default, while a value that was
  // found, even with empty text, is converted by its own ToInt.
  return value == nullptr ? profile::ProfileIntFromValue(std::nullopt, defaultValue)
                          : value->ToInt(defaultValue);
}
// When `value` is null, `found` is built over an empty view just to have an object. The null
// pointer passed on decides the answer, so a missing key still gives the default.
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

// The number travels as its unsigned bits: a default of -1 comes back as 4294967295, and the cast
// to int32_t in ReadProfileInt makes it -1 again.
uint32_t PrivateProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                           const char16_t* file) {
  const auto fallback = [&] { return static_cast<uint32_t>(defaultValue); };
  if (section == nullptr || key == nullptr) {
    return fallback();
  }
  // WithEngine is noexcept and turns an exception from the read into `fallback()`, so a caller
  // cannot tell a failed read from a missing key.
  return WithEngine(
      [&](EngineRun& run) {
        return IntAnswerOfText(run.engine.ReadValue(file, section, key), defaultValue);
      },
      fallback);
}

uint32_t PrivateProfileIntOfFile(const char16_t* section, const char16_t* key, int32_t defaultValue,
                                 const char16_t* file) noexcept {
  if (section == nullptr || key == nullptr) {
    return static_cast<uint32_t>(defaultValue);
  }
  // This read does not go through WithEngine, so it needs its own catch: an exception leaving a
  // noexcept function would end the process.
  try {
    const std::optional<std::u16string> value = profile::ReadValueOfFile(file, section, key);
    return IntAnswerOfText(value ? &*value : nullptr, defaultValue);
  } catch (...) {
    return static_cast<uint32_t>(defaultValue);
  }
}

uint32_t PrivateProfileString(const char16_t* section, const char16_t* key,
                              const char16_t* defaultValue, char16_t* buffer, uint32_t size,
                              const char16_t* file) {
  const auto fallback = [&] { return TextAnswerOfText(nullptr, defaultValue, buffer, size); };
  // Checked before the names because `fallback` writes the default into the buffer, so it needs
  // one with room.
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  // A null name gives the default text here, unlike the Windows function GetPrivateProfileString,
  // which lists section or key names in that case.
  if (section == nullptr || key == nullptr) {
    return fallback();
  }
  return WithEngine(
      [&](EngineRun& run) {
        return TextAnswerOfText(run.engine.ReadValue(file, section, key), defaultValue, buffer,
                                size);
      },
      fallback);
}

namespace {

// A read answered as its own call would answer it; `value` null: the value is missing (or
// the reads failed as a whole).
void Answer(ProfileValueRead& read, const profile::FoundValue* value) {
  // The buffer alone decides the kind of read: without one, `result` is the number's bits; with
  // one, it is the count of characters copied, which TextLength later uses as its bound.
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

// PrivateProfileValues answered one read at a time, for reads the engine cannot take at
// once (a missing name), as each call alone answers them.
void ReadProfileValuesOneByOne(const char16_t* section, ProfileValueRead* reads, size_t count,
                               const char16_t* file) {
  for (size_t index = 0; index < count; ++index) {
    ProfileValueRead& read = reads[index];
    // Each read enters the engine separately, so a failure gives the default to that read alone
    // and the others keep their values.
    read.result = read.buffer != nullptr
                      ? PrivateProfileString(section, read.key, read.defaultText, read.buffer,
                                             read.size, file)
                      : PrivateProfileInt(section, read.key, read.defaultNumber, file);
  }
}

// PrivateProfileValuesOfSections as one PrivateProfileValues call per section.
bool ReadSectionsValuesOneByOne(const char16_t* const* sections, size_t sectionCount,
                                ProfileValueRead* reads, size_t count, const char16_t* file,
                                SectionValuesVisit visit, void* context) {
  for (size_t section = 0; section < sectionCount; ++section) {
    PrivateProfileValues(sections[section], reads, count, file);
    // The same `reads` are filled again for the next section, so `visit` must take what it needs
    // before it returns.
    if (!visit(context, section)) {
      break;
    }
  }
  // True even when `visit` stopped early or a read failed, since PrivateProfileValues reports no
  // failure and has put defaults in place.
  return true;
}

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
    // With 40 reads the batches are 16, 16 and 8. The last one leaves the rest of `keys` null, and
    // the span passed to the engine ends before them.
    const size_t batch = std::min(kKeysAtOnce, count - first);
    std::array<const char16_t*, kKeysAtOnce> keys{};
    for (size_t index = 0; index < batch; ++index) keys[index] = reads[first + index].key;
    WithEngine(
        [&](EngineRun& run) {
          // The engine counts within the batch, so index 3 of the second batch is reads[19]. If it
          // throws after answering some reads, the failure branch overwrites the whole batch with
          // defaults; earlier batches keep their answers.
          run.engine.ReadValues(file, section, std::span(keys.data(), batch),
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
  // Tested before the null checks, because an empty span may hand over a null `sections` and that
  // still counts as success.
  if (sectionCount == 0) {
    return true;
  }
  if (sections == nullptr || visit == nullptr) {
    return false;
  }
  const bool anyNameless =
      std::find(sections, sections + sectionCount, nullptr) != sections + sectionCount;
  // `keys` below has room for 16, so 17 reads go section by section, where PrivateProfileValues
  // splits them into 16 and 1. With null `reads` nothing is read, but each section is still
  // visited until `visit` stops.
  if (reads == nullptr || count > kKeysAtOnce || AnyKeyless(reads, count) || anyNameless) {
    return ReadSectionsValuesOneByOne(sections, sectionCount, reads, count, file, visit, context);
  }
  std::array<const char16_t*, kKeysAtOnce> keys{};
  for (size_t index = 0; index < count; ++index) keys[index] = reads[index].key;
  return WithEngine(
      [&](EngineRun& run) {
        // The first callback fills `reads` for the current section and the second hands that
        // section to `visit`. An exception thrown by `visit` would be swallowed by WithEngine and
        // show as false, which is why ReadProfileValuesOfSections stores it in its own state and
        // rethrows it afterwards.
        run.engine.ReadValuesOfSections(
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
  return WithEngine([&](EngineRun& run) { return run.engine.ListSectionNames(file, buffer, size); },
                    [&] {
                      // A failed listing looks like an empty one. One zero is written, so a buffer
                      // of size 1 is enough, and the count 0 ends the growth loop in
                      // ReadSectionNames.
                      buffer[0] = 0;
                      // WithEngine takes its return type from this lambda, so the literal must be
                      // unsigned to match the function's result.
                      return 0U;
                    });
}

size_t CopiesOfDeliveredSections(const char16_t* file) {
  // 0 also stands for a failure, so it does not prove that the file has no such copies.
  return WithEngine([&](EngineRun& run) { return run.engine.RecordedCopiesIn(file); },
                    [] { return size_t{0}; });
}

bool PrivateProfileDeleteSection(const char16_t* section, const char16_t* file) {
  // PrivateProfileDeleteSections relies on this check: a null name in its list is passed over here
  // and the names after it are still handled.
  if (section == nullptr) {
    return false;
  }
  return WithEngine([&](EngineRun& run) { return run.engine.DeleteSection(file, section); },
                    [] { return false; });
}

void PrivateProfileDeleteSections(const char16_t* const* sections, size_t count,
                                  const char16_t* file) {
  if (sections == nullptr) {
    return;
  }
  // Kept outside the lambda so that the engine's progress outlives an exception. If 3 of 5
  // sections were done, the loop below goes on with sections[3] and sections[4].
  size_t done = 0;
  // A single null name skips the batch: `done` stays 0 and the loop handles the whole list.
  if (std::find(sections, sections + count, nullptr) == sections + count) {
    WithEngine(
        [&](EngineRun& run) {
          run.engine.DeleteSections(file, std::span(sections, count), done);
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
  // A null `value` is refused, whereas the Windows function WritePrivateProfileString would delete
  // the key.
  if (section == nullptr || key == nullptr || value == nullptr) {
    return false;
  }
  return WithEngine(
      [&](EngineRun& run) { return run.engine.WriteString(file, section, key, value); },
      [] { return false; });
}

std::u16string ProfileNameKey(const char16_t* name) noexcept {
  if (name == nullptr) {
    return {};
  }
  // The engine's rule: trimmed and folded as names compare on this platform.
  try {
    return profile::FoldName(profile::TrimProfileText(std::u16string_view(name)));
  } catch (...) {
    // Folding builds a string and may run out of memory. The empty key returned then equals the
    // one for a null name, so an empty result does not identify a section.
    return {};
  }
}

}  // namespace psrl::files
