#include "files/profile_access.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "files/profile_functions.h"
#include "platform/platform.h"

namespace psrl {
namespace {

constexpr uint32_t kValueBufferSize = kMaxProfileValueLength + 1;
constexpr uint32_t kInitialSectionListSize = 1024;
// The room to try first (see ReadSectionNames); shared by all threads, and only a guess.
std::atomic<uint32_t> sectionListSizeHint{kInitialSectionListSize};

// The length of the zero-terminated text in `buffer`, whose terminator the read that
// filled it put at `copied` (the count it returned) or before. Four units at a time: a
// session's paths are read by the hundred thousand.
size_t TextLength(const char16_t* buffer, uint32_t copied) {
  const size_t limit = std::min<size_t>(copied, kValueBufferSize - 1);
  size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0001000100010001ULL;
    constexpr uint64_t kHighBits = 0x8000800080008000ULL;
    for (; at + 4 <= limit + 1; at += 4) {
      uint64_t units = 0;
      std::memcpy(&units, buffer + at, sizeof units);
      // The high bit of each zero unit; units above the first zero may be marked
      // falsely, so only the lowest mark counts.
      const uint64_t zeros = (units - kOnes) & ~units & kHighBits;
      if (zeros != 0) {
        return at + static_cast<size_t>(std::countr_zero(zeros) / 16);
      }
    }
  }
  for (; at < kValueBufferSize; ++at) {
    if (buffer[at] == u'\0') return at;
  }
  return kValueBufferSize - 1;  // not reached: the last unit is a zero
}

// Sets up the platform's read of `value`, into `buffer` (kValueBufferSize units) for text.
// The buffer is not cleared: the read terminates what it copies, and the two zeros set
// here and in TakeValue bound the text whatever the read did.
void PrepareRead(const ProfileValue& value, files::ProfileValueRead& read, char16_t* buffer) {
  read.key = value.key;
  read.defaultNumber = value.defaultNumber;
  read.defaultText = value.defaultText;
  if (value.text != nullptr) {
    buffer[0] = u'\0';
    read.buffer = buffer;
    read.size = kValueBufferSize;
  }
}

// Moves what the platform's read of `value` answered into the caller's variable.
void TakeValue(const ProfileValue& value, const files::ProfileValueRead& read) {
  if (value.text != nullptr) {
    read.buffer[kValueBufferSize - 1] = u'\0';
    value.text->assign(read.buffer, TextLength(read.buffer, read.result));
  } else if (value.number != nullptr) {
    *value.number = static_cast<int32_t>(read.result);
  }
}

}  // namespace

int32_t ReadProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                       const std::u16string& file) {
  return static_cast<int32_t>(files::PrivateProfileInt(section, key, defaultValue, file.c_str()));
}

int32_t ReadProfileIntOfFile(const char16_t* section, const char16_t* key, int32_t defaultValue,
                             const std::u16string& file) {
  return static_cast<int32_t>(
      files::PrivateProfileIntOfFile(section, key, defaultValue, file.c_str()));
}

std::u16string ReadProfileString(const char16_t* section, const char16_t* key,
                                 const char16_t* defaultValue, const std::u16string& file) {
  std::u16string value;
  ReadProfileString(section, key, defaultValue, file, value);
  return value;
}

void ReadProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                       const std::u16string& file, std::u16string& value) {
  const ProfileValue read{.key = key, .defaultText = defaultValue, .text = &value};
  ReadProfileValues(section, std::span(&read, 1), file);
}

void ReadProfileValues(const char16_t* section, std::span<const ProfileValue> values,
                       const std::u16string& file) {
  // A buffer per text read, taken a few reads at a time.
  constexpr size_t kReadsAtOnce = 8;
  for (size_t first = 0; first < values.size(); first += kReadsAtOnce) {
    const std::span<const ProfileValue> part =
        values.subspan(first, std::min(kReadsAtOnce, values.size() - first));
    std::array<files::ProfileValueRead, kReadsAtOnce> reads;
    std::array<std::array<char16_t, kValueBufferSize>, kReadsAtOnce> buffers;
    for (size_t index = 0; index < part.size(); ++index) {
      PrepareRead(part[index], reads[index], buffers[index].data());
    }
    files::PrivateProfileValues(section, reads.data(), part.size(), file.c_str());
    for (size_t index = 0; index < part.size(); ++index) {
      TakeValue(part[index], reads[index]);
    }
  }
}

bool ReadProfileValuesOfSections(std::span<const char16_t* const> sections,
                                 std::span<const ProfileValue> values, const std::u16string& file,
                                 bool (*visit)(void* context, size_t section), void* context) {
  // One buffer per text read for all the sections: each section's reads overwrite the
  // last one's, and each text is taken from its buffer before the next section is read.
  std::vector<files::ProfileValueRead> reads(values.size());
  const auto texts = static_cast<size_t>(
      std::count_if(values.begin(), values.end(),
                    [](const ProfileValue& value) { return value.text != nullptr; }));
  // At least one, so that the block is never of size zero.
  const auto buffers =
      std::make_unique_for_overwrite<char16_t[]>(std::max<size_t>(texts, 1) * kValueBufferSize);
  char16_t* nextBuffer = buffers.get();
  for (size_t index = 0; index < values.size(); ++index) {
    PrepareRead(values[index], reads[index], nextBuffer);
    nextBuffer += values[index].text != nullptr ? kValueBufferSize : 0;
  }
  struct Visiting {
    std::span<const ProfileValue> values;
    std::span<files::ProfileValueRead> reads;
    bool (*visit)(void* context, size_t section);
    void* context;
    std::exception_ptr failure;
  } visiting{values, reads, visit, context, nullptr};
  const auto takeValues = [](void* state, size_t section) -> bool {
    auto& self = *static_cast<Visiting*>(state);
    try {
      for (size_t index = 0; index < self.values.size(); ++index) {
        TakeValue(self.values[index], self.reads[index]);
        if (self.reads[index].buffer != nullptr) {
          self.reads[index].buffer[0] = u'\0';  // for the next section's read
        }
      }
      return self.visit(self.context, section);
    } catch (...) {
      self.failure = std::current_exception();
      return false;
    }
  };
  const bool read =
      files::PrivateProfileValuesOfSections(sections.data(), sections.size(), reads.data(),
                                            reads.size(), file.c_str(), takeValues, &visiting);
  if (visiting.failure) {
    std::rethrow_exception(visiting.failure);
  }
  return read;
}

std::vector<std::u16string> ReadSectionNames(const std::u16string& file) {
  std::vector<std::u16string> names;
  try {
    std::unique_ptr<char16_t[]> buffer;
    uint32_t size = std::max(kInitialSectionListSize, sectionListSizeHint.load());
    uint32_t count = 0;
    for (;;) {
      // Not cleared: only the `count` characters the listing wrote are read below, and a
      // list of 100,000 names would otherwise fault in and clear megabytes it never uses.
      buffer = std::make_unique_for_overwrite<char16_t[]>(size);
      count = files::PrivateProfileSectionNames(buffer.get(), size, file.c_str());
      // size - 2 means the list was cut: read it again into twice the room.
      if (count != size - 2) break;
      if (size > UINT32_MAX / 4) return {};
      size *= 2;
    }
    // The room this list needed, for the next call: a store is read again and again at
    // about the same size, and each list that is cut costs a whole listing.
    sectionListSizeHint.store(count < UINT32_MAX / 4 ? std::bit_ceil(count + 3) : 0);
    // The names are the zero-terminated texts among the characters written.
    const char16_t* cursor = buffer.get();
    const char16_t* const end = buffer.get() + std::min(count, size);
    // One name per zero: reserved exactly, since a large store lists 100,000 of them.
    names.reserve(static_cast<size_t>(std::count(cursor, end, u'\0')));
    while (cursor < end) {
      const char16_t* nameEnd = std::find(cursor, end, u'\0');
      if (nameEnd == cursor || nameEnd == end) break;
      names.emplace_back(cursor, nameEnd);
      cursor = nameEnd + 1;
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  return names;
}

void RemoveSections(const std::u16string& file, std::span<const char16_t* const> sections) {
  files::PrivateProfileDeleteSections(sections.data(), sections.size(), file.c_str());
}

}  // namespace psrl
