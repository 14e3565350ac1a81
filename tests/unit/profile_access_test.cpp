// The buffer rules of profile access over the platform's profile services: the same code
// grows its buffers against the Linux engine and against the Windows functions.
#include "files/profile_access.h"
#include "files/profile_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/locked_run.h"
#include "support/temp_folder.h"

namespace psrl {
namespace {

using psrl::testing::InLockedRun;
using psrl::testing::LockedRun;
using psrl::testing::TempFolder;
using psrl::testing::ToU16;
using psrl::testing::ToUtf8;
using psrl::testing::WriteFileBytes;

// Distinct section names of at least 20 characters whose list, with one zero after each
// name, takes exactly `listLength` characters (at least 21).
std::vector<std::u16string> NamesFillingList(size_t listLength) {
  constexpr size_t kLength = 20;
  std::vector<std::u16string> names;
  size_t left = listLength;
  while (left > 0) {
    // The last name takes whatever is left, so that it is never too short to be distinct.
    const size_t length = left >= 2 * (kLength + 1) ? kLength : left - 1;
    auto name = ToU16(std::to_string(names.size()));
    name.insert(0, length - name.size(), u's');
    names.push_back(name);
    left -= length + 1;
  }
  return names;
}

TEST(ProfileAccessTest, SectionNamesGrowTheirBufferUntilTheListFits) {
  // The first buffer holds 1024 characters: lists around that size end exactly at, just
  // before and just after its end; a long one takes several doublings.
  for (const size_t listLength : {1021U, 1022U, 1023U, 1024U, 1025U, 2046U, 70000U}) {
    SCOPED_TRACE(listLength);
    const auto names = NamesFillingList(listLength);
    std::string file;
    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary string.
    for (const auto& name : names)
      file.append("[").append(psrl::testing::ToUtf8(name)).append("]\r\nk=v\r\n");
    TempFolder folder;
    WriteFileBytes(folder / "names.ini", file);
    const auto path = ToU16(folder / "names.ini");
    EXPECT_EQ(InLockedRun(path, [&] { return ReadSectionNames(path); }), names);
  }
}

TEST(ProfileAccessTest, StringValuesAreCutTo259Characters) {
  TempFolder folder;
  const auto file = ToU16(folder / "values.ini");
  std::string text = "[S]\r\n";
  for (const size_t length : {258U, 259U, 260U, 1000U}) {
    text.append("v").append(std::to_string(length)).append("=").append(length, 'x').append("\r\n");
  }
  WriteFileBytes(folder / "values.ini", text);
  const LockedRun run(file);
  for (const size_t length : {258U, 259U, 260U, 1000U}) {
    SCOPED_TRACE(length);
    const auto key = ToU16(std::string("v").append(std::to_string(length)));
    EXPECT_EQ(ReadProfileString(u"S", key.c_str(), u"", file),
              std::u16string(std::min<size_t>(length, kMaxProfileValueLength), u'x'));
  }
  EXPECT_EQ(ReadProfileString(u"S", u"missing", u"fallback", file), u"fallback");
  EXPECT_EQ(ReadProfileString(u"S", u"missing", u"", file), u"");
}

// Several values read at once must read exactly as one call each, for a file, a missing
// section and a missing file, with more values than one batch of buffers holds.
TEST(ProfileAccessTest, ValuesReadAtOnceReadAsOneCallEach) {
  TempFolder folder;
  const auto file = ToU16(folder / "values.ini");
  WriteFileBytes(folder / "values.ini",
                 std::string("[Other]\r\nUserID=99\r\n[S]\r\n  UserID = 0x1F \r\n"
                             "Path=\"C:\\Quoted\\\"\r\nName='single'\r\nEmpty=\r\nNoEquals\r\n"
                             "Dup=first\r\ndup=second\r\nNeg=-12abc\r\nLong=")
                     .append(300, 'x')
                     .append("\r\n[s]\r\nUserID=5\r\n"));
  struct Read {
    const char16_t* key;
    bool text;
  };
  const std::vector<Read> reads = {{u"UserID", false},  {u"Path", true},     {u"Name", true},
                                   {u"Empty", false},   {u"Empty", true},    {u"NoEquals", false},
                                   {u"NoEquals", true}, {u"DUP", true},      {u"Neg", false},
                                   {u"Long", true},     {u"Missing", false}, {u"Missing", true},
                                   {u"Path", false},    {u"userid", true}};
  const auto absent = ToU16(folder / "absent.ini");
  {
    const LockedRun run(file);
    for (const auto& [section, path] :
         {std::pair<const char16_t*, const std::u16string*>{u"S", &file},
          {u"Nope", &file},
          {u"S", &absent}}) {
      SCOPED_TRACE(ToUtf8(std::u16string(section) + u" in " + *path));
      std::vector<int32_t> numbers(reads.size(), 0);
      std::vector<std::u16string> texts(reads.size(), u"stale");
      std::vector<ProfileValue> values;
      for (size_t i = 0; i < reads.size(); ++i) {
        ProfileValue value{.key = reads[i].key, .defaultNumber = -3, .defaultText = u"dflt"};
        if (reads[i].text) {
          value.text = &texts[i];
        } else {
          value.number = &numbers[i];
        }
        values.push_back(value);
      }
      ReadProfileValues(section, values, *path);
      for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(ToUtf8(reads[i].key));
        if (reads[i].text) {
          // Against the platform's own single read, the call the batch stands for.
          std::u16string alone(kMaxProfileValueLength + 1, u'\0');
          const uint32_t copied =
              files::PrivateProfileString(section, reads[i].key, u"dflt", alone.data(),
                                          static_cast<uint32_t>(alone.size()), path->c_str());
          alone.resize(std::min<size_t>(copied, kMaxProfileValueLength));
          EXPECT_EQ(texts[i], alone);
        } else {
          EXPECT_EQ(numbers[i], ReadProfileInt(section, reads[i].key, -3, *path));
        }
      }
    }
    // Several sections at once read as each section alone; `visit` stops the reads.
    for (const std::u16string* path : {&file, &absent}) {
      SCOPED_TRACE(ToUtf8(*path));
      const std::vector<const char16_t*> sections = {u"S", u"Nope", u"s", u"Other", u"S"};
      std::vector<int32_t> numbers(reads.size(), 0);
      std::vector<std::u16string> texts(reads.size(), u"stale");
      std::vector<ProfileValue> values;
      for (size_t i = 0; i < reads.size(); ++i) {
        values.push_back({.key = reads[i].key,
                          .defaultNumber = -3,
                          .number = reads[i].text ? nullptr : &numbers[i],
                          .defaultText = u"dflt",
                          .text = reads[i].text ? &texts[i] : nullptr});
      }
      std::vector<std::pair<std::vector<int32_t>, std::vector<std::u16string>>> atOnce;
      const auto keep = [&](size_t index) {
        EXPECT_EQ(index, atOnce.size());
        atOnce.emplace_back(numbers, texts);
        return index + 1 < 3;
      };
      EXPECT_TRUE(ReadProfileValuesOfSections(sections, values, *path, keep));
      ASSERT_EQ(atOnce.size(), 3U);
      for (size_t index = 0; index < atOnce.size(); ++index) {
        SCOPED_TRACE(ToUtf8(sections[index]));
        ReadProfileValues(sections[index], values, *path);
        EXPECT_EQ(atOnce[index].first, numbers);
        EXPECT_EQ(atOnce[index].second, texts);
      }
    }
  }
  // Pinned, so that the comparison above compares something.
  int32_t userId = 0;
  std::u16string path;
  InLockedRun(file, [&] {
    ReadProfileValues(
        u"s",
        std::vector<ProfileValue>{{.key = u"UserID", .number = &userId},
                                  {.key = u"Path", .defaultText = u"", .text = &path}},
        file);
    return true;
  });
  EXPECT_EQ(userId, 0x1F);
  EXPECT_EQ(path, u"C:\\Quoted\\");
}

TEST(ProfileAccessTest, MissingFilesReadAsDefaultsAndNoSections) {
  TempFolder folder;
  const auto file = ToU16(folder / "absent.ini");
  EXPECT_EQ(ReadProfileIntOfFile(u"S", u"k", -7, file), -7);
  const LockedRun run(file);
  EXPECT_EQ(ReadSectionNames(file), std::vector<std::u16string>{});
  EXPECT_EQ(ReadProfileInt(u"S", u"k", -7, file), -7);
  EXPECT_EQ(ReadProfileString(u"S", u"k", u"d", file), u"d");
  EXPECT_FALSE(std::filesystem::exists(folder / "absent.ini"));
}

// A run locked under one spelling of the store's folder serves the store under the
// others, and removes its sections whatever spelling the removal uses.
TEST(ProfileAccessTest, EverySpellingOfTheLockedFolderIsServed) {
  TempFolder folder;
  const std::string path = ToUtf8(ToU16(folder / "spelled.ini"));
  const std::string base = path.substr(0, path.size() - std::string("spelled.ini").size());
#ifdef _WIN32
  const std::string spellings[] = {base + ".\\spelled.ini", base + "\\spelled.ini",
                                   base + "sub/..//spelled.ini", base + "./spelled.ini"};
#else
  const std::string spellings[] = {base + "./spelled.ini", base + "/spelled.ini",
                                   base + ".//./spelled.ini"};
#endif
  int count = 0;
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // A value of its own in each case: on Windows a section with the very content of one
    // removed before is a late copy of it, which the next calls remove unread.
    const std::string value = std::string("v").append(std::to_string(++count));
    WriteFileBytes(folder / "spelled.ini",
                   std::string("[s]\r\nk=").append(value).append("\r\n[t]\r\nk=1\r\n"));
    const std::u16string name = ToU16(spelling);
    {
      LockedRun run(ToU16(folder / "spelled.ini"));
      EXPECT_EQ(ReadProfileString(u"s", u"k", u"d", name), ToU16(value));
      const char16_t* const sections[] = {u"s"};
      RemoveSections(name, sections);
      EXPECT_EQ(run.End(), 0U);
    }
    const LockedRun run(ToU16(folder / "spelled.ini"));
    EXPECT_EQ(ReadSectionNames(ToU16(folder / "spelled.ini")), std::vector<std::u16string>{u"t"});
  }
}

}  // namespace
}  // namespace psrl
