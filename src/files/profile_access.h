// Reading and changing profile (INI) files: fixed buffer sizes and growth rules over the
// platform's profile services.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace psrl {

// Longest value text that ReadProfileString returns.
inline constexpr size_t kMaxProfileValueLength = 259;

// The key's integer value; `defaultValue` when the file, section or key is missing.
int32_t ReadProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                       const std::u16string& file);

// ReadProfileInt of a file read on its own, outside the store's lock and every run, as it
// is at this moment: the reporting switch, which a report reads before it takes the store.
int32_t ReadProfileIntOfFile(const char16_t* section, const char16_t* key, int32_t defaultValue,
                             const std::u16string& file);

// The key's text, at most kMaxProfileValueLength characters; `defaultValue` when missing.
std::u16string ReadProfileString(const char16_t* section, const char16_t* key,
                                 const char16_t* defaultValue, const std::u16string& file);
// The same into `value`, reusing its storage.
void ReadProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                       const std::u16string& file, std::u16string& value);

// One value of ReadProfileValues: read as ReadProfileString reads it into `text` when
// that is set, else as ReadProfileInt reads it into `number`.
struct ProfileValue {
  const char16_t* key = nullptr;
  int32_t defaultNumber = 0;
  int32_t* number = nullptr;
  const char16_t* defaultText = nullptr;
  std::u16string* text = nullptr;
};
// Reads several keys of one section at once, in order, each as its own ReadProfileInt or
// ReadProfileString call would read it.
void ReadProfileValues(const char16_t* section, std::span<const ProfileValue> values,
                       const std::u16string& file);

// ReadProfileValues for each of `sections` (zero-terminated names) in turn: `visit(i)` is
// called once the values of sections[i] are in place, and returns false to stop. Returns
// false when the reads failed part-way: the sections not visited were not read. What
// `visit` throws is thrown again once the reads have stopped; it must not read or change
// profiles itself.
bool ReadProfileValuesOfSections(std::span<const char16_t* const> sections,
                                 std::span<const ProfileValue> values, const std::u16string& file,
                                 bool (*visit)(void* context, size_t section), void* context);
template <typename Visit>
bool ReadProfileValuesOfSections(std::span<const char16_t* const> sections,
                                 std::span<const ProfileValue> values, const std::u16string& file,
                                 Visit&& visit) {
  auto call = [&visit](size_t section) -> bool { return visit(section); };
  return ReadProfileValuesOfSections(
      sections, values, file,
      [](void* context, size_t section) -> bool {
        return (*static_cast<decltype(call)*>(context))(section);
      },
      &call);
}

// The names of all sections of `file` in file order; empty when the file is missing, has
// no sections, or the names cannot be held in memory.
std::vector<std::u16string> ReadSectionNames(const std::u16string& file);

// Deletes each of `sections` (zero-terminated names) in turn, with all its keys. The
// outcome is not examined: a section that stays is simply read and reported again later.
// Never throws.
void RemoveSections(const std::u16string& file, std::span<const char16_t* const> sections);

}  // namespace psrl
