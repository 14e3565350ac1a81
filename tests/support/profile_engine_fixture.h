// The fixture of the profile engine's tests: a fresh temporary folder, and the engine's
// calls on its files, each in a locked run of its own unless the test holds one open.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/profile_functions.h"
#include "support/locked_run.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::files::engine_testing {

namespace fs = std::filesystem;
using psrl::testing::ChangeInLockedRun;
using psrl::testing::HeldFolderLock;
using psrl::testing::InLockedRun;
using psrl::testing::LockedRun;
using psrl::testing::ReadFileBytes;
using psrl::testing::TempFolder;
using psrl::testing::ToU16;
using psrl::testing::ToUtf8;
using psrl::testing::WriteFileBytes;

inline constexpr char16_t kDefault[] = u"<default>";

inline std::string Utf16(std::u16string_view text, bool littleEndian) {
  return psrl::testing::Utf16WithBom(text, littleEndian);
}
inline std::string Utf16Le(std::u16string_view text) { return Utf16(text, true); }

class ProfileEngineTest : public ::testing::Test {
 protected:
  fs::path File(const std::string& name = "test.ini") const { return folder_ / name; }
  std::u16string Name(const std::string& name = "test.ini") const { return ToU16(File(name)); }

  // `call()` on its own (or in the run the test holds open) on a file of the folder.
  template <typename Call>
  auto Alone(Call&& call) const {
    return InLockedRun(Name(), std::forward<Call>(call));
  }

  // The value as read with a buffer of `size`, or the default.
  std::u16string Read(const std::u16string& section, const std::u16string& key,
                      const std::string& name = "test.ini", uint32_t size = 260) const {
    std::vector<char16_t> buffer(size + 1, u'#');
    const uint32_t length = Alone([&] {
      return PrivateProfileString(section.c_str(), key.c_str(), kDefault, buffer.data(), size,
                                  Name(name).c_str());
    });
    EXPECT_LT(length, size);
    EXPECT_EQ(buffer[length], 0);
    return {buffer.data(), length};
  }

  std::vector<std::u16string> Sections(const std::string& name = "test.ini") const {
    std::vector<char16_t> buffer(1 << 16);
    const auto length = Alone([&] {
      return PrivateProfileSectionNames(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                        Name(name).c_str());
    });
    std::vector<std::u16string> names;
    for (uint32_t at = 0; at < length; at += static_cast<uint32_t>(names.back().size()) + 1) {
      names.emplace_back(buffer.data() + at);
    }
    return names;
  }

  // True when the deletion was accepted and, on its own, made at the end of its run.
  bool Delete(const std::u16string& section, const std::string& name = "test.ini") const {
    return ChangeInLockedRun(
        Name(), [&] { return PrivateProfileDeleteSection(section.c_str(), Name(name).c_str()); });
  }

  bool WriteValue(const std::u16string& section, const std::u16string& key,
                  const std::u16string& value, const std::string& name = "test.ini") const {
    return ChangeInLockedRun(Name(), [&] {
      return PrivateProfileWriteString(section.c_str(), key.c_str(), value.c_str(),
                                       Name(name).c_str());
    });
  }

  std::vector<std::string> FolderEntries(const std::string& under = "") const {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder_.path() / under)) {
      entries.push_back(entry.path().filename().string());
    }
    return entries;
  }

  TempFolder folder_;
};

}  // namespace psrl::files::engine_testing
