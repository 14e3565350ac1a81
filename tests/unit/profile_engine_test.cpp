// The profile engine through the Linux file layer, on real files in fresh temporary
// folders: how files read by the Linux rules, how changes keep every other byte, how files
// are replaced (links, permissions, a read-only folder), and how every failure of a system
// call leaves them. Listings, changes and runs on every platform are in
// profile_engine_runs_test.cpp. A call "on its own" is one call in a locked run of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/profile_functions.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "profile_engine/profile_document.h"
#include "profile_engine/profile_text.h"
#include "support/locked_run.h"
#include "support/profile_engine_fixture.h"
#include "support/system_call_faults.h"
#include "support/temp_folder.h"

namespace psrl::files {
namespace {

using namespace engine_testing;  // NOLINT(google-build-using-namespace)

// ---- Reading ----

TEST_F(ProfileEngineTest, DecodesEachEncoding) {
  const std::u16string text = u"[Gr\u00FC\u00DFe]\r\nName=caf\u00E9 \U0001F3AE\r\n[two]\r\nx=1\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-8", ToUtf8(text)},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + ToUtf8(text)},
      {"UTF-16LE", Utf16(text, true)},
      {"UTF-16BE", Utf16(text, false)},
      {"UTF-16LE, odd last byte", Utf16(text, true) + "["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(File(), c.bytes);
    EXPECT_EQ(Read(u"GR\u00FC\u00DFE", u"name"), u"caf\u00E9 \U0001F3AE");
    EXPECT_EQ(Sections(), (std::vector<std::u16string>{u"Gr\u00FC\u00DFe", u"two"}));
  }
}

// Each byte that is not part of valid UTF-8 reads as its own lone surrogate U+DC80-U+DCFF,
// and a write or a file name gives the same byte back.
TEST_F(ProfileEngineTest, InvalidUtf8ReadsAsItsOwnEscapedBytes) {
  WriteFileBytes(File(), "[s\xFF]\nk=a\xC3(\xE2\x82\n");
  EXPECT_EQ(Read(u"s\xDCFF", u"k"), u"a\xDCC3(\xDCE2\xDC82");
  EXPECT_EQ(Sections(), std::vector<std::u16string>{u"s\xDCFF"});
  EXPECT_TRUE(WriteValue(u"s\xDCFF", u"j", u"\xDCE4"));
  EXPECT_EQ(ReadFileBytes(File()), "[s\xFF]\nk=a\xC3(\xE2\x82\nj=\xE4\n");

  // A file whose name is not UTF-8, reached by its name as the library reads it.
  WriteFileBytes(File("raw\xE4.ini"), "[s]\nk=raw\n");
  const std::u16string rawName = ToU16(folder_.path()) + u"/raw\xDCE4.ini";
  char16_t value[8] = {};
  EXPECT_EQ(
      Alone([&] { return PrivateProfileString(u"s", u"k", kDefault, value, 8, rawName.c_str()); }),
      3U);
  EXPECT_EQ(std::u16string(value), u"raw");
}

// Names are the same section exactly when they read the same: letter case of A-Z, the
// same bytes, UTF-16 against a name asked in any case. Different bytes that are not
// UTF-8 read differently, and a lone surrogate asked for does not reach the escaped
// bytes of its three-byte form.
TEST_F(ProfileEngineTest, SectionsOfOneNameAreOneChainWhateverTheirBytes) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"invalid UTF-8",
       "[s\xFF]\nk=1\n[s\xFE]\nk=other\n[S\xFF]\nk=2\n[s\xED\xA0\x80]\nk=wtf\n[s\xFF]\nk=3\n"},
      {"UTF-16", Utf16Le(u"[s\xDCFF]\nk=1\n[S\xDCFF]\nk=2\n[s\xDCFE]\nk=other\n[s\xDCFF]\nk=3\n")},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteFileBytes(File(), bytes);
    const LockedRun run(Name());
    EXPECT_EQ(Read(u"s\xD800", u"k"), kDefault);
    for (const char16_t* expected : {u"1", u"2", u"3"}) {
      EXPECT_EQ(Read(u"S\xDCFF", u"k"), expected);
      EXPECT_TRUE(Delete(u"s\xDCFF"));
    }
    EXPECT_EQ(Read(u"s\xDCFF", u"k"), kDefault);
    EXPECT_EQ(Read(u"S\xDCFE", u"k"), u"other");
  }
}

TEST_F(ProfileEngineTest, ParsesLinesLikeWindows) {
  struct Case {
    const char* name;
    std::string content;
    std::u16string section;
    std::u16string key;
    std::u16string expected;  // kDefault when the key must read as missing
  };
  const Case cases[] = {
      {"CRLF", "[s]\r\na=1\r\nk=v\r\n", u"s", u"k", u"v"},
      {"LF", "[s]\na=1\nk=v\n", u"s", u"k", u"v"},
      {"CR", "[s]\ra=1\rk=v\r", u"s", u"k", u"v"},
      {"mixed, no final break", "[s]\r\n\n\ra=1\n\rk=v", u"s", u"k", u"v"},
      {"trimming", "\t [ s \x1A]\v \r\n \f k \t= \x1A v  w \t\x0B\r\n", u"s", u"k", u"v  w"},
      {"names trimmed on lookup", "[s]\nk=v\n", u" s\t", u"\tk ", u"v"},
      {"case of A-Z ignored", "[SeCtIoN]\nKeY=v\n", u"sEcTiOn", u"kEy", u"v"},
      {"other letters keep their case", "[\u00C4]\nk=v\n", u"\u00E4", u"k", kDefault},
      {"last ']' closes the name", "[a]b] x\nk=v\n", u"a]b", u"k", u"v"},
      {"'[' without ']' is a key", "[s]\n[a=v\n", u"s", u"[a", u"v"},
      {"...and no section", "[s]\n[a\nk=v\n", u"a", u"k", kDefault},
      {"split at the first '='", "[s]\nk = a=b\n", u"s", u"k", u"a=b"},
      {"';' is nothing special", "[s]\n;k=v\n", u"s", u";k", u"v"},
      {"key without '='", "[s]\nk\n", u"s", u"k", kDefault},
      {"...wins over a later one", "[s]\nk\nk=v\n", u"s", u"k", kDefault},
      {"empty value", "[s]\nk=\n", u"s", u"k", u""},
      {"first key of a name", "[s]\nk=1\nK=2\n", u"s", u"k", u"1"},
      {"first section of a name", "[s]\nk=1\n[S]\nk=2\nj=3\n", u"s", u"k", u"1"},
      {"...only that one", "[s]\nk=1\n[S]\nk=2\nj=3\n", u"s", u"j", kDefault},
      {"keys before the first header", "k=v\n[s]\n", u"", u"k", kDefault},
      {"an empty name is not addressed", "[s]\n[ ]\nk=v\n", u"", u"k", kDefault},
      {"...and ends the section before", "[s]\n[ ]\nk=v\n", u"s", u"k", kDefault},
      {"missing section", "[s]\nk=v\n", u"t", u"k", kDefault},
      {"missing key", "[s]\nk=v\n", u"s", u"j", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(File(), c.content);
    EXPECT_EQ(Read(c.section, c.key), c.expected);
  }
}

// Many keys looked up in one pass over a section find what each lookup alone finds: the
// first key line of each name, keys asked for twice, names that match no line, more keys
// than one pass takes, in every encoding.
TEST(ProfileDocumentTest, KeysReadAtOnceReadAsOneByOne) {
  const std::u16string head =
      u"[other]\nk=elsewhere\n[s]\nGameName=1\ngamename=2\nStartTime = 3\nIGActived=4\n";
  const std::u16string text =
      head + u"ErrorCode\nErrorCode=5\n\u00C4x=6\n\xDCFFy=7\nk=\n\"q\"=8\nlong=" +
      std::u16string(300, u'v') + u"\n" + u"a=9\nb=10\nc=11\nd=12\ne=13\nf=14\n" +
      u"  padded key \t=  padded value \x1A\r\n \t\r\n=nameless\rq=a=b\r\r" +
      u"averyveryverylongkeyname=x\nlast=no line break\rz=at the end";
  const std::vector<std::u16string> keyTexts = {
      u"gamename",  u"GAMENAME",   u"StartTime", u"igactived",
      u"ErrorCode", u"\u00C4x",    u"\u00E4x",   u"\xDCFFy",
      u"k",         u" k\t",       u"",          u"missing",
      u"\"q\"",     u"long",       u"a",         u"b",
      u"c",         u"d",          u"e",         u"f",
      u"\xD800",    u"padded key", u"q",         u"AveryVeryVeryLongKeyName",
      u"last",      u"z"};
  std::vector<std::pair<std::string, std::string>> files = {
      {"UTF-8, a byte that is not UTF-8", platform::EncodeUtf8(text)},
      {"UTF-16LE", Utf16Le(text)},
      {"UTF-16BE", Utf16(text, false)},
  };
  // The section's last lines at every place within a block of sixteen bytes, which one-byte
  // text is searched by.
  for (size_t shift = 1; shift < 16; ++shift) {
    files.emplace_back("UTF-8, shifted by " + std::to_string(shift),
                       platform::EncodeUtf8(head + u"shift=" + std::u16string(shift, u's') +
                                            text.substr(head.size())));
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const profile::ProfileDocument document(bytes);
    std::vector<profile::ProfileName> keys;
    keys.reserve(keyTexts.size());
    for (const std::u16string& key : keyTexts) keys.emplace_back(key, document.encoding());
    for (const std::u16string section : {u"s", u"missing"}) {
      const profile::ProfileDocument::SectionHandle found = document.FindSection(section);
      const std::unique_ptr<bool[]> present = std::make_unique<bool[]>(keys.size());
      std::vector<profile::FoundValue> values(keys.size(), profile::FoundValue(u"stale"));
      document.ReadValues(found, keys, present.get(), values.data());
      for (size_t index = 0; index < keys.size(); ++index) {
        SCOPED_TRACE(platform::EncodeUtf8(keyTexts[index]));
        std::u16string alone;
        ASSERT_EQ(present[index], document.ReadValue(found, keyTexts[index], alone));
        if (present[index]) {
          std::u16string value;
          values[index].DecodeInto(value);
          EXPECT_EQ(value, alone);
        }
      }
    }
  }
}

// A value found in a file's bytes is copied and read as a number straight from those
// bytes: each answer must be the one its decoded text gives.
TEST(FoundValueTest, AnswersFromTheBytesAsFromTheDecodedText) {
  const std::vector<std::u16string> values = {u"",
                                              u"plain",
                                              u"\"quoted\"",
                                              u"'single'",
                                              u"\"",
                                              u"''",
                                              u"\"a'",
                                              u"x\"",
                                              u"\"\u00C4\"",
                                              u"\u00C4x",
                                              u"\xDCFF\"",
                                              u"\"\xDCFF",
                                              u"0x1F",
                                              u"-12",
                                              u"\"42\"",
                                              u"+7abc",
                                              u"0b101",
                                              u"-0o17",
                                              u"4294967297",
                                              u"a\U0001F600b",
                                              std::u16string(20, u'x') + u"\u00C4y",
                                              std::u16string(300, u'7'),
                                              std::u16string(40, u'9').insert(0, 1, u'"') + u"\""};
  const std::vector<std::pair<const char*, std::string (*)(const std::u16string&)>> encodings = {
      {"UTF-8", [](const std::u16string& text) { return platform::EncodeUtf8(text); }},
      {"UTF-16LE", [](const std::u16string& text) { return Utf16Le(text); }},
      {"UTF-16BE", [](const std::u16string& text) { return Utf16(text, false); }},
  };
  for (const auto& [encodingName, encode] : encodings) {
    SCOPED_TRACE(encodingName);
    for (const std::u16string& value : values) {
      SCOPED_TRACE(platform::EncodeUtf8(value));
      const std::string bytes = encode(u"[s]\nk=" + value + u"\n");
      const profile::ProfileDocument document(bytes);
      const profile::ProfileName key(u"k", document.encoding());
      bool present = false;
      profile::FoundValue found;
      document.ReadValues(document.FindSection(u"s"), std::span(&key, 1), &present, &found);
      ASSERT_TRUE(present);
      EXPECT_EQ(found.ToInt(-3), profile::ProfileIntFromValue(value, -3));
      for (const uint32_t size : {1U, 2U, 3U, 30U, 260U}) {
        SCOPED_TRACE(size);
        std::u16string expected(size, u'#');
        std::u16string copied(size, u'#');
        EXPECT_EQ(found.CopyTo(copied.data(), size),
                  profile::CopyProfileValue(value, expected.data(), size));
        EXPECT_EQ(copied, expected);
      }
    }
  }
}

TEST_F(ProfileEngineTest, CopiesValuesLikeGetPrivateProfileString) {
  struct Case {
    std::string value;
    uint32_t size;
    std::u16string expected;
  };
  const Case cases[] = {
      {"\"quoted\"", 260, u"quoted"},
      {"'quoted'", 260, u"quoted"},
      {"\"mixed'", 260, u"\"mixed'"},
      {"\"a\"b\"", 260, u"a\"b"},
      {"\"\"", 260, u""},
      {"\"", 260, u"\""},
      {" \" inner \" ", 260, u" inner "},
      {std::string(300, 'x'), 260, std::u16string(259, u'x')},
      {"\"" + std::string(300, 'x') + "\"", 260, std::u16string(259, u'x')},
      {"abc", 1, u""},
      {"abc", 3, u"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFileBytes(File(), "[s]\nk=" + c.value + "\n");
    EXPECT_EQ(Read(u"s", u"k", "test.ini", c.size), c.expected);
  }

  // Size 0 writes nothing; the default loses its trailing spaces.
  char16_t untouched[] = u"#";
  EXPECT_EQ(
      Alone([&] { return PrivateProfileString(u"s", u"k", u"d", untouched, 0, Name().c_str()); }),
      0u);
  EXPECT_EQ(untouched[0], u'#');
  char16_t buffer[16];
  EXPECT_EQ(Alone([&] {
              return PrivateProfileString(u"s", u"missing", u"dflt  ", buffer, 16, Name().c_str());
            }),
            4u);
  EXPECT_EQ(std::u16string(buffer), u"dflt");
  EXPECT_EQ(Alone([&] {
              return PrivateProfileString(u"s", u"missing", nullptr, buffer, 16, Name().c_str());
            }),
            0u);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(ProfileEngineTest, ReadsIntegersLikeGetPrivateProfileInt) {
  struct Case {
    std::optional<std::string> line;  // nothing: no such key
    uint32_t expected;
  };
  const Case cases[] = {
      {"k=42", 42},
      {"k=+42", 42},
      {"k=-42", static_cast<uint32_t>(-42)},
      {"k=0x1F", 31},
      {"k=0xff", 255},
      {"k=-0x10", static_cast<uint32_t>(-16)},
      {"k=0X1F", 0},  // upper-case X is no prefix: "0", then garbage
      {"k=0o17", 15},
      {"k=0b101", 5},
      {"k=0b102", 2},
      {"k=12abc", 12},
      {"k=4294967297", 1},
      {"k=4294967295", 4294967295u},
      {"k=\"15\"", 15},
      {"k=\" \t7\"", 7},
      {"k=abc", 0},
      {"k=-", 0},
      {"k=0x", 0},
      {"k=+-1", 0},
      {"k=" + std::string(28, '0') + "12", 1},  // cut to 29 characters
      {"k=", 77},
      {"k=\"\"", 77},
      {"k", 77},
      {std::nullopt, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.value_or("(missing)"));
    WriteFileBytes(File(), "[s]\n" + c.line.value_or("other=1") + "\n");
    EXPECT_EQ(Alone([&] { return PrivateProfileInt(u"s", u"k", 77, Name().c_str()); }), c.expected);
    // The same read of the file as it is, outside any run (the reporting switch).
    EXPECT_EQ(PrivateProfileIntOfFile(u"s", u"k", 77, Name().c_str()), c.expected);
  }
}

TEST_F(ProfileEngineTest, OddInputsReadAsMissing) {
  fs::create_directory(File("folder.ini"));
  ASSERT_EQ(mkfifo(File("fifo.ini").c_str(), 0600), 0);
  fs::create_symlink("loop.ini", File("loop.ini"));
  char16_t buffer[8] = u"#";
  for (const char* name : {"missing.ini", "folder.ini", "fifo.ini", "loop.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(u"s", u"k", name), kDefault);
    EXPECT_EQ(Alone([&] { return PrivateProfileInt(u"s", u"k", -3, Name(name).c_str()); }),
              static_cast<uint32_t>(-3));
    EXPECT_EQ(Alone([&] { return PrivateProfileSectionNames(buffer, 8, Name(name).c_str()); }), 0u);
    EXPECT_EQ(buffer[0], 0);
  }
  // Nothing to delete in a missing file, and nothing is created for it.
  EXPECT_TRUE(Delete(u"s", "missing.ini"));
  EXPECT_FALSE(fs::exists(File("missing.ini")));
  for (const char* name : {"folder.ini", "fifo.ini", "loop.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Delete(u"s", name));
    EXPECT_FALSE(WriteValue(u"s", u"k", u"v", name));
  }
  EXPECT_TRUE(fs::is_directory(File("folder.ini")));
  EXPECT_TRUE(fs::is_fifo(File("fifo.ini")));

  WriteFileBytes(File(), "[s]\nk=v\n");
  EXPECT_EQ(
      Alone([&] { return PrivateProfileString(nullptr, u"k", u"d", buffer, 8, Name().c_str()); }),
      1u);
  EXPECT_EQ(
      Alone([&] { return PrivateProfileString(u"s", nullptr, u"d", buffer, 8, Name().c_str()); }),
      1u);
  EXPECT_EQ(Alone([&] { return PrivateProfileString(u"s", u"k", u"d", buffer, 8, nullptr); }), 1u);
  EXPECT_EQ(Alone([&] { return PrivateProfileString(u"s", u"k", u"d", buffer, 8, u""); }), 1u);
  EXPECT_EQ(Alone([&] { return PrivateProfileInt(nullptr, u"k", 5, Name().c_str()); }), 5u);
  EXPECT_EQ(Alone([&] { return PrivateProfileInt(u"s", u"k", 5, nullptr); }), 5u);
  EXPECT_FALSE(Alone([&] { return PrivateProfileDeleteSection(nullptr, Name().c_str()); }));
  EXPECT_FALSE(Alone([&] { return PrivateProfileDeleteSection(u"s", nullptr); }));
  EXPECT_FALSE(
      Alone([&] { return PrivateProfileWriteString(u"s", nullptr, u"v", Name().c_str()); }));
  EXPECT_FALSE(
      Alone([&] { return PrivateProfileWriteString(u"s", u"k", nullptr, Name().c_str()); }));
  EXPECT_EQ(ReadFileBytes(File()), "[s]\nk=v\n");
}

// ---- Changes ----

struct DeletionCase {
  const char* name;
  std::string before;
  std::u16string section;
  std::string after;
};

TEST_F(ProfileEngineTest, DeletingASectionKeepsEveryOtherByte) {
  const std::string utf8 =
      "; comment\r\n[first]\r\na=1\r\n\r\n  [middle]  \n  b = 2 \n;c\n[last]\rc=3";
  const std::u16string utf16 = u"[first]\r\na=\u00E9\r\n[middle]\r\nb=2\r\n[last]\r\nc=3\r\n";
  const DeletionCase cases[] = {
      {"first", utf8, u"FIRST", "; comment\r\n  [middle]  \n  b = 2 \n;c\n[last]\rc=3"},
      {"middle", utf8, u"middle", "; comment\r\n[first]\r\na=1\r\n\r\n[last]\rc=3"},
      {"last", utf8, u"last", "; comment\r\n[first]\r\na=1\r\n\r\n  [middle]  \n  b = 2 \n;c\n"},
      {"missing", utf8, u"other", utf8},
      {"first of two", "[d]\nx=1\n[e]\n[D]\nx=2\n", u"d", "[e]\n[D]\nx=2\n"},
      {"BOM kept", "\xEF\xBB\xBF[a]\nx=1\n[b]\n", u"a", "\xEF\xBB\xBF[b]\n"},
      {"nameless part kept", "k=v\n[a]\n[]\nx=1\n[b]\n", u"a", "k=v\n[]\nx=1\n[b]\n"},
      {"UTF-16LE first", Utf16Le(utf16), u"first",
       Utf16Le(u"[middle]\r\nb=2\r\n[last]\r\nc=3\r\n")},
      {"UTF-16LE middle", Utf16Le(utf16), u"middle",
       Utf16Le(u"[first]\r\na=\u00E9\r\n[last]\r\nc=3\r\n")},
      {"UTF-16LE last", Utf16Le(utf16), u"last",
       Utf16Le(u"[first]\r\na=\u00E9\r\n[middle]\r\nb=2\r\n")},
  };
  for (const DeletionCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(File(), c.before);
    EXPECT_TRUE(Delete(c.section));
    EXPECT_EQ(ReadFileBytes(File()), c.after);
  }
}

TEST_F(ProfileEngineTest, WritingAValueKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file yet
    std::u16string section;
    std::u16string key;
    std::u16string value;
    std::string after;
  };
  const Case cases[] = {
      {"replace", "[s]\r\nk = old ; x \r\nz=1\r\n", u"S", u"K", u"new",
       "[s]\r\nk = new \r\nz=1\r\n"},
      {"replace empty", "[s]\nk=\n", u"s", u"k", u"v", "[s]\nk=v\n"},
      {"key without '='", "[s]\n  k  \n", u"s", u"k", u"v", "[s]\n  k=v  \n"},
      {"first section, first key", "[s]\nk=1\nk=2\n[s]\nk=3\n", u"s", u"k", u"9",
       "[s]\nk=9\nk=2\n[s]\nk=3\n"},
      {"leading space dropped", "[s]\nk=1\n", u"s", u"k", u" \t v", "[s]\nk=v\n"},
      {"add after last line", "[s]\r\na=1\r\n\r\n;c\r\n\r\n[t]\r\n", u"s", u"b", u"2",
       "[s]\r\na=1\r\n\r\n;c\r\nb=2\r\n\r\n[t]\r\n"},
      {"add to an empty section", "[s]\n[t]\n", u"s", u"b", u"2", "[s]\nb=2\n[t]\n"},
      {"add at the end", "[s]\na=1", u"s", u"b", u"2", "[s]\na=1\nb=2\n"},
      {"add section, CR", "[s]\ra=1\r", u"t", u"k", u"v", "[s]\ra=1\r[t]\rk=v\r"},
      {"add section, no final break", "[s]\r\na=1", u"t", u"k", u"v",
       "[s]\r\na=1\r\n[t]\r\nk=v\r\n"},
      {"empty file", "", u"t", u"k", u"v", "[t]\r\nk=v\r\n"},
      {"new file", std::nullopt, u" t ", u" k ", u"v", "[t]\r\nk=v\r\n"},
      {"UTF-8 text", "\xEF\xBB\xBF[s]\n", u"s", u"k", u"\u00E9\U0001F3AE",
       "\xEF\xBB\xBF[s]\nk=\xC3\xA9\xF0\x9F\x8E\xAE\n"},
      {"UTF-16LE", Utf16Le(u"[s]\r\na=1\r\n"), u"s", u"b", u"\u00E9",
       Utf16Le(u"[s]\r\na=1\r\nb=\u00E9\r\n")},
      {"UTF-16BE new section", Utf16(u"[s]\n", false), u"t", u"k", u"v",
       Utf16(u"[s]\n[t]\nk=v\n", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File());
    if (c.before) {
      WriteFileBytes(File(), *c.before);
    }
    EXPECT_TRUE(WriteValue(c.section, c.key, c.value));
    EXPECT_EQ(ReadFileBytes(File()), c.after);
  }
}

TEST_F(ProfileEngineTest, FollowsSymbolicLinks) {
  fs::create_directory(File("real"));
  WriteFileBytes(File("real") / "target.ini", "[a]\nx=1\n[b]\n");
  fs::create_symlink("real/target.ini", File("link.ini"));
  fs::create_symlink("link.ini", File("chain.ini"));

  EXPECT_TRUE(Delete(u"a", "chain.ini"));
  EXPECT_TRUE(fs::is_symlink(File("link.ini")));
  EXPECT_TRUE(fs::is_symlink(File("chain.ini")));
  EXPECT_EQ(fs::read_symlink(File("link.ini")), "real/target.ini");
  EXPECT_EQ(ReadFileBytes(File("real") / "target.ini"), "[b]\n");

  // A dangling link gets its target created, as writing through it would.
  fs::create_symlink("real/new.ini", File("dangling.ini"));
  EXPECT_TRUE(Delete(u"a", "dangling.ini"));  // nothing to delete: nothing created
  EXPECT_FALSE(fs::exists(File("real") / "new.ini"));
  EXPECT_TRUE(WriteValue(u"s", u"k", u"v", "dangling.ini"));
  EXPECT_TRUE(fs::is_symlink(File("dangling.ini")));
  EXPECT_EQ(ReadFileBytes(File("real") / "new.ini"), "[s]\r\nk=v\r\n");
  // No temporary file left anywhere.
  EXPECT_EQ(FolderEntries().size(), 4u);
  EXPECT_EQ(FolderEntries("real").size(), 2u);
}

TEST_F(ProfileEngineTest, KeepsPermissionBits) {
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0754)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    WriteFileBytes(File(), "[a]\n[b]\n");
    fs::permissions(File(), mode);
    EXPECT_TRUE(Delete(u"a"));
    EXPECT_EQ(ReadFileBytes(File()), "[b]\n");
    EXPECT_EQ(fs::status(File()).permissions(), mode);
  }
  const mode_t mask = umask(027);
  EXPECT_TRUE(WriteValue(u"s", u"k", u"v", "new.ini"));
  umask(mask);
  EXPECT_EQ(fs::status(File("new.ini")).permissions(), fs::perms(0640));
}

TEST_F(ProfileEngineTest, ReplacesTheFileAtomically) {
  WriteFileBytes(File(), "[a]\n[b]\n");
  struct stat before {};
  ASSERT_EQ(stat(File().c_str(), &before), 0);
  EXPECT_TRUE(Delete(u"a"));
  struct stat after {};
  ASSERT_EQ(stat(File().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"test.ini"});

  // Nothing to change: the file is not rewritten.
  EXPECT_TRUE(Delete(u"a"));
  struct stat unchanged {};
  ASSERT_EQ(stat(File().c_str(), &unchanged), 0);
  EXPECT_EQ(unchanged.st_ino, after.st_ino);
}

TEST_F(ProfileEngineTest, RewritesInPlaceInAReadOnlyFolder) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind root; see the injected case";
  }
  WriteFileBytes(File(), "[a]\nx=1\n[b]\n");
  struct stat before {};
  ASSERT_EQ(stat(File().c_str(), &before), 0);
  fs::permissions(folder_.path(), fs::perms(0555));
  EXPECT_TRUE(Delete(u"a"));  // made nameless and blank where it lies
  EXPECT_TRUE(WriteValue(u"b", u"k", u"a longer value than before"));
  fs::permissions(folder_.path(), fs::perms(0755));
  EXPECT_EQ(ReadFileBytes(File()), "[ ]\n   \n[b]\nk=a longer value than before\n");
  struct stat after {};
  ASSERT_EQ(stat(File().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// ---- Failures, injected at every point where a system call can fail ----

using psrl::testing::FailurePointTally;
using psrl::testing::FaultPersistence;
using psrl::testing::FaultsToInject;
using psrl::testing::ForEachFailurePoint;
using psrl::testing::IsTransient;
using psrl::testing::ScopedSystemCallFaults;
using psrl::testing::SystemCallFault;
using psrl::testing::SystemCallsToFail;

class ProfileFaultTest : public ProfileEngineTest {
 protected:
  ino_t Inode() const {
    struct stat info {};
    EXPECT_EQ(stat(File().c_str(), &info), 0);
    return info.st_ino;
  }

  // Runs `run` at every failure point of every fault worth injecting, and prints how
  // many points each call reached.
  static void ForEveryFault(const std::string& title,
                            const std::function<bool(const SystemCallFault&)>& run) {
    FailurePointTally tally;
    for (const std::string& call : SystemCallsToFail()) {
      for (const SystemCallFault& fault : FaultsToInject(call)) {
        tally.Add(fault, ForEachFailurePoint(fault, run));
      }
    }
    tally.Print(title);
  }
};

// Where no new file can be made in the folder, the file is changed in place: a deleted
// section is made nameless and blank where it lies.
TEST_F(ProfileFaultTest, NoNewFileMeansADeletionInPlace) {
  struct Case {
    const char* name;
    std::vector<SystemCallFault> faults;
    bool sameInode;
  };
  const auto createFails = [](int error) {
    return SystemCallFault{.call = "open",
                           .error = error,
                           .persistence = FaultPersistence::kFromThenOn,
                           .requiredOpenFlags = O_EXCL};
  };
  const Case cases[] = {
      {"no fault", {}, false},
      {"create denied", {createFails(EACCES)}, true},
      {"read-only mount", {createFails(EROFS)}, true},
      {"no space for a new file", {createFails(ENOSPC)}, true},
  };
  const std::string before = "[gone]\r\nx=1\r\n[s]\r\nk=v\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(File(), before);
    const ino_t original = Inode();
    {
      const HeldFolderLock lock(Name());
      const ScopedSystemCallFaults faults(c.faults);
      EXPECT_TRUE(Delete(u"gone"));
      EXPECT_EQ(faults.CallsOf("rename"), c.sameInode ? 0 : 1);
    }
    EXPECT_EQ(ReadFileBytes(File()),
              c.sameInode ? "[    ]\r\n   \r\n[s]\r\nk=v\r\n" : "[s]\r\nk=v\r\n");
    EXPECT_EQ(Inode() == original, c.sameInode);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"test.ini"});
  }
}

// A change either completes or leaves the file as it was, old inode and all; calls that
// a working system interrupts or cuts short change nothing to the outcome. The file is
// named directly, through a symbolic link, and by a name relative to the current folder.
TEST_F(ProfileFaultTest, AFailedReplacementLeavesTheFileAsItWas) {
  // Large enough to take several writes when they are cut short.
  std::string before = "[gone]\r\nx=1\r\n";
  for (int i = 0; i < 50; ++i) {
    before += "[s" + std::to_string(i) + "]\r\nk=v\r\n";
  }
  const std::string after = before.substr(13);
  const std::string deletedInPlace = "[    ]\r\n   \r\n" + after;
  fs::create_symlink("test.ini", File("link.ini"));
  struct Setting {
    const char* name;
    std::u16string fileName;
  };
  const Setting settings[] = {
      {"replacing a file", Name()},
      {"replacing a file through a symbolic link", Name("link.ini")},
      {"replacing a file by a relative name", u"test.ini"},
  };
  const fs::path previousFolder = fs::current_path();
  fs::current_path(folder_.path());
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    ForEveryFault(setting.name, [&](const SystemCallFault& fault) {
      WriteFileBytes(File(), before);
      const ino_t original = Inode();
      bool deleted = false;
      bool reached = false;
      {
        const HeldFolderLock lock(Name());
        const ScopedSystemCallFaults faults({fault});
        deleted = ChangeInLockedRun(setting.fileName, [&] {
          return PrivateProfileDeleteSection(u"gone", setting.fileName.c_str());
        });
        reached = faults.Reached();
      }
      const bool sameInode = Inode() == original;
      EXPECT_EQ(ReadFileBytes(File()), !deleted ? before : sameInode ? deletedInPlace : after);
      EXPECT_TRUE(deleted || sameInode);
      // Only a failed open (of the new file), or a new file that found no room, leads to a
      // deletion in place.
      const bool noRoom = fault.error == ENOSPC || fault.error == EDQUOT || fault.error == EFBIG;
      EXPECT_TRUE(!deleted || !sameInode || fault.call == "open" || noRoom);
      if (IsTransient(fault)) {
        EXPECT_TRUE(deleted);
        EXPECT_FALSE(sameInode);
      }
      EXPECT_TRUE(fs::is_symlink(File("link.ini")));
      std::vector<std::string> entries = FolderEntries();
      std::sort(entries.begin(), entries.end());
      EXPECT_EQ(entries, (std::vector<std::string>{"link.ini", "test.ini"}));
      return reached;
    });
  }
  fs::current_path(previousFolder);
}

// A rewrite in place that fails midway puts the old content back, whatever failed once
// (also after writes cut short); it never leaves a file behind.
TEST_F(ProfileFaultTest, AFailedInPlaceRewriteRestoresTheOldContent) {
  const SystemCallFault createDenied = {.call = "open",
                                        .error = EACCES,
                                        .persistence = FaultPersistence::kFromThenOn,
                                        .requiredOpenFlags = O_EXCL};
  const SystemCallFault shortWrites = {
      .call = "pwrite", .persistence = FaultPersistence::kFromThenOn, .shortTransfer = true};
  struct Setting {
    const char* name;
    std::vector<SystemCallFault> faults;
  };
  const Setting settings[] = {
      {"rewriting in place", {createDenied}},
      {"rewriting in place, writes cut short", {createDenied, shortWrites}},
  };
  const std::string before = "[a]\nx=1\n[b]\n";
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    ForEveryFault(setting.name, [&](const SystemCallFault& fault) {
      WriteFileBytes(File(), before);
      const ino_t original = Inode();
      std::vector<SystemCallFault> faults = {fault};
      faults.insert(faults.end(), setting.faults.begin(), setting.faults.end());
      bool written = false;
      bool reached = false;
      {
        const HeldFolderLock lock(Name());
        const ScopedSystemCallFaults injected(faults);
        written = WriteValue(u"a", u"x", u"changed");
        reached = injected.Reached();
      }
      const std::string changed = "[a]\nx=changed\n[b]\n";
      const std::string now = ReadFileBytes(File());
      if (written) {
        EXPECT_EQ(now, changed);
      } else if (fault.persistence == FaultPersistence::kOnce) {
        // A close that fails after the new content is written and flushed reports a
        // failure over a complete change: the file is whole either way.
        if (fault.call == "close") {
          EXPECT_TRUE(now == before || now == changed) << now;
        } else {
          EXPECT_EQ(now, before);
        }
      }
      if (IsTransient(fault)) {
        EXPECT_TRUE(written);
      }
      EXPECT_EQ(Inode(), original);
      EXPECT_EQ(FolderEntries(), std::vector<std::string>{"test.ini"});
      return reached;
    });
  }
}

// A deletion in place that fails at any point leaves the other sections as they were and
// the deleted one whole or nameless: a deletion reported as done has taken the section
// away, one reported as failed has left the file as it was.
TEST_F(ProfileFaultTest, AFailedInPlaceDeletionLeavesEverySectionWholeOrNameless) {
  const SystemCallFault createDenied = {.call = "open",
                                        .error = EACCES,
                                        .persistence = FaultPersistence::kFromThenOn,
                                        .requiredOpenFlags = O_EXCL};
  const std::string first = "[a]\r\nx=1\r\n";
  const std::string gone = "[gone]\r\ny=2\r\n";
  const std::string last = "[b]\r\nz=3\r\n";
  const std::string before = first + gone + last;
  ForEveryFault("deleting in place", [&](const SystemCallFault& fault) {
    WriteFileBytes(File(), before);
    const ino_t original = Inode();
    bool deleted = false;
    bool reached = false;
    {
      const HeldFolderLock lock(Name());
      const ScopedSystemCallFaults injected({fault, createDenied});
      deleted = Delete(u"gone");
      reached = injected.Reached();
    }
    const std::string now = ReadFileBytes(File());
    if (!deleted) {
      EXPECT_EQ(now, before);
    } else {
      EXPECT_EQ(Sections(), (std::vector<std::u16string>{u"a", u"b"}));
      EXPECT_EQ(now.size(), before.size());
      EXPECT_EQ(now.substr(0, first.size()), first);
      EXPECT_EQ(now.substr(std::min(now.size(), first.size() + gone.size())), last);
    }
    if (IsTransient(fault)) {
      EXPECT_TRUE(deleted);
    }
    EXPECT_EQ(Inode(), original);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"test.ini"});
    return reached;
  });
}

// A deletion in place stopped after it made its sections nameless (here the writes that
// blank their keys fail; a kill there leaves the same) is finished by the next change of
// the file, in place or by a replacement: the leftover's keys no longer keep the end of
// the file from being cut off.
TEST_F(ProfileFaultTest, TheNextChangeFinishesAnInterruptedDeletionInPlace) {
  const SystemCallFault createDenied = {.call = "open",
                                        .error = EACCES,
                                        .persistence = FaultPersistence::kFromThenOn,
                                        .requiredOpenFlags = O_EXCL};
  // The first pwrite makes the name blank; the keys come after the flush.
  const SystemCallFault blankingFails = {
      .call = "pwrite", .persistence = FaultPersistence::kFromThenOn, .nth = 2};
  const std::string interrupted = "[keep]\r\nk=1\r\n[ ]\r\nx=1\r\n[b]\r\ny=2\r\n";
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "replaced");
    WriteFileBytes(File(), "[keep]\r\nk=1\r\n[a]\r\nx=1\r\n[b]\r\ny=2\r\n");
    {
      const HeldFolderLock lock(Name());
      const ScopedSystemCallFaults faults({createDenied, blankingFails});
      EXPECT_TRUE(Delete(u"a"));
      EXPECT_TRUE(faults.Reached(1));
    }
    ASSERT_EQ(ReadFileBytes(File()), interrupted);
    {
      const HeldFolderLock lock(Name());
      const ScopedSystemCallFaults faults(inPlace ? std::vector<SystemCallFault>{createDenied}
                                                  : std::vector<SystemCallFault>{});
      EXPECT_TRUE(Delete(u"b"));
      EXPECT_EQ(faults.CallsOf("rename"), inPlace ? 0 : 1);
    }
    EXPECT_EQ(ReadFileBytes(File()), "[keep]\r\nk=1\r\n");
  }
}

// What counts as the leftover of a deletion in place: a header whose text between '[' and
// ']' is only the spaces and U+0000 that unnaming writes. Its keys are blanked and it is
// cut off at the end in place, and left out by a replacement; every other nameless
// section stays byte for byte. Each store ends with [gone], which the change deletes.
TEST_F(ProfileFaultTest, OnlyLeftoversOfDeletionsInPlaceAreFinished) {
  const SystemCallFault createDenied = {.call = "open",
                                        .error = EACCES,
                                        .persistence = FaultPersistence::kFromThenOn,
                                        .requiredOpenFlags = O_EXCL};
  const std::u16string nul(1, u'\0');
  struct Case {
    const char* name;
    std::u16string before;  // without [gone]
    std::u16string inPlace;
    std::u16string replaced;
  };
  const Case cases[] = {
      {"leftover at the end", u"[keep]\r\nk=1\r\n[  ]\r\nx=1\r\n", u"[keep]\r\nk=1\r\n",
       u"[keep]\r\nk=1\r\n"},
      {"leftover before a kept section", u"[  ]\r\nx=1\r\ny\r\n[keep]\r\nk=1\r\n",
       u"[  ]\r\n   \r\n \r\n[keep]\r\nk=1\r\n", u"[keep]\r\nk=1\r\n"},
      {"a name crossing a page, stopped after its first U+0000",
       u"[keep]\r\nk=1\r\n[" + nul + u"   ]\r\nx=1\r\n", u"[keep]\r\nk=1\r\n",
       u"[keep]\r\nk=1\r\n"},
      {"text after the ']'", u"[keep]\r\nk=1\r\n[ ] ; note\r\nx=1\r\n", u"[keep]\r\nk=1\r\n",
       u"[keep]\r\nk=1\r\n"},
      {"leftovers after keys before any header", u"x=1\r\n[ ]\r\ny=2\r\n[ ]\r\n", u"x=1\r\n",
       u"x=1\r\n"},
      {"a hand-written []", u"[keep]\r\nk=1\r\n[]\r\nx=1\r\n", u"[keep]\r\nk=1\r\n[]\r\nx=1\r\n",
       u"[keep]\r\nk=1\r\n[]\r\nx=1\r\n"},
      {"other blanks", u"[keep]\r\nk=1\r\n[\t]\r\nx=1\r\n", u"[keep]\r\nk=1\r\n[\t]\r\nx=1\r\n",
       u"[keep]\r\nk=1\r\n[\t]\r\nx=1\r\n"},
      {"text after a U+0000", u"[keep]\r\nk=1\r\n[ " + nul + u"old ]\r\nx=1\r\n",
       u"[keep]\r\nk=1\r\n[ " + nul + u"old ]\r\nx=1\r\n",
       u"[keep]\r\nk=1\r\n[ " + nul + u"old ]\r\nx=1\r\n"},
  };
  struct Encoding {
    const char* name;
    std::string (*encode)(std::u16string_view text);
  };
  const Encoding encodings[] = {
      {"UTF-8", [](std::u16string_view text) { return ToUtf8(std::u16string(text)); }},
      {"UTF-16LE", [](std::u16string_view text) { return Utf16(text, true); }},
      {"UTF-16BE", [](std::u16string_view text) { return Utf16(text, false); }},
  };
  for (const Encoding& encoding : encodings) {
    for (const Case& c : cases) {
      for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(std::string(encoding.name) + ", " + c.name +
                     (inPlace ? ", in place" : ", replaced"));
        WriteFileBytes(File(), encoding.encode(c.before + u"[gone]\r\ng=1\r\n"));
        {
          const HeldFolderLock lock(Name());
          const ScopedSystemCallFaults faults(inPlace ? std::vector<SystemCallFault>{createDenied}
                                                      : std::vector<SystemCallFault>{});
          EXPECT_TRUE(Delete(u"gone"));
        }
        EXPECT_EQ(ReadFileBytes(File()), encoding.encode(inPlace ? c.inPlace : c.replaced));
      }
    }
  }
}

// The names of the listed sections of `bytes`, in file order.
std::vector<std::u16string> ListedSections(const std::string& bytes) {
  const profile::ProfileDocument document(bytes);
  std::vector<char16_t> buffer(bytes.size() + 2);
  const uint32_t length =
      document.ListSectionNames(buffer.data(), static_cast<uint32_t>(buffer.size()));
  std::vector<std::u16string> names;
  for (uint32_t at = 0; at < length;) {
    names.emplace_back(buffer.data() + at);
    at += static_cast<uint32_t>(names.back().size()) + 1;
  }
  return names;
}

// Every state that a kill can leave a deletion in place in, step by step, reads as the
// file before less some of the deleted sections: no section torn or renamed, no key
// moved to another section. A name that crosses a 4 KiB page takes several steps.
TEST(InPlaceDeletionPlanTest, EveryStepLeavesEachSectionWholeOrNameless) {
  const std::u16string crossing = std::u16string(u"g").append(60, u'c');  // crosses a page
  const std::u16string nulHeader = std::u16string(u"nul").append(1, u'\0').append(u"junk");
  // Each section has one key, k, whose value is the section's name.
  const std::vector<std::u16string> headers = {u"first",  crossing,        u"keep",
                                               nulHeader, u"gone] ; note", u"last"};
  const std::vector<std::u16string> deleted = {crossing, u"nul", u"gone", u"last"};
  const std::vector<std::u16string> kept = {u"first", u"keep"};
  const auto nameOf = [](const std::u16string& header) {
    return header.substr(0, std::min(header.find(u'\0'), header.find(u']')));
  };
  struct Encoding {
    const char* name;
    std::function<std::string(std::u16string_view)> encode;
    size_t unit;
  };
  const Encoding encodings[] = {
      {"UTF-8", [](std::u16string_view text) { return ToUtf8(std::u16string(text)); }, 1},
      {"UTF-16LE", [](std::u16string_view text) { return Utf16(text, true); }, 2},
      {"UTF-16BE", [](std::u16string_view text) { return Utf16(text, false); }, 2},
  };
  for (const Encoding& encoding : encodings) {
    SCOPED_TRACE(encoding.name);
    const auto build = [&](size_t padding) {
      // GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary: appended instead.
      std::u16string text = std::u16string(u";").append(padding, u'p').append(u"\r\n");
      for (const std::u16string& header : headers) {
        const std::u16string close = header.find(u']') == std::u16string::npos ? u"]" : u"";
        text.append(u"[").append(header).append(close).append(u"\r\nk=");
        text.append(nameOf(header)).append(u"\r\n\r\n");
      }
      // Left by an earlier deletion in place: cut off with the deleted sections before it.
      text += u"[    ]\r\n      \r\n";
      return encoding.encode(text);
    };
    // Padding that puts the crossing name 20 bytes before the end of the first page.
    const size_t unpadded =
        build(0).find(encoding.encode(crossing).substr(encoding.unit == 2 ? 2 : 0));
    ASSERT_LT(unpadded + 20, size_t{4096});
    const std::string bytes = build((4096 - 20 - unpadded) / encoding.unit);

    profile::ProfileDocument document(bytes);
    for (const std::u16string& name : deleted) {
      ASSERT_TRUE(document.DeleteSection(name));
    }
    const std::optional<profile::InPlaceDeletion> plan = document.DeletionsInPlace();
    ASSERT_TRUE(plan);
    EXPECT_GT(plan->unname.size(), deleted.size()) << "no name crossed a page";

    std::string state = bytes;
    int step = 0;
    const auto check = [&] {
      SCOPED_TRACE("after step " + std::to_string(step));
      const std::vector<std::u16string> listed = ListedSections(state);
      const profile::ProfileDocument now(state);
      for (const std::u16string& name : kept) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
      }
      for (const std::u16string& name : listed) {
        EXPECT_TRUE(std::find(kept.begin(), kept.end(), name) != kept.end() ||
                    std::find(deleted.begin(), deleted.end(), name) != deleted.end())
            << "a section named " << ToUtf8(name) << " appeared";
        EXPECT_EQ(now.FindValue(name, u"k"), std::optional<std::u16string>(name));
      }
      ++step;
    };
    const auto apply = [&](const profile::ByteOverwrite& overwrite) {
      ASSERT_LE(overwrite.offset + overwrite.length, state.size());
      std::string written;
      plan->BytesOf(overwrite, bytes, written);
      ASSERT_EQ(written.size(), overwrite.length);
      state.replace(overwrite.offset, overwrite.length, written);
      check();
    };
    for (const profile::ByteOverwrite& overwrite : plan->unname) {
      EXPECT_EQ(overwrite.offset / 4096, (overwrite.offset + overwrite.length - 1) / 4096)
          << "a name's overwrite crosses a page";
      apply(overwrite);
    }
    EXPECT_EQ(ListedSections(state), kept);
    for (const profile::ByteOverwrite& overwrite : plan->blank) {
      apply(overwrite);
    }
    ASSERT_LT(plan->length, state.size());
    state.resize(plan->length);
    check();
    EXPECT_EQ(ListedSections(state), kept);
    // Cut off from the first of the deleted sections after the last kept one.
    EXPECT_EQ(state.size(),
              bytes.find(encoding.encode(u"[nul").substr(encoding.unit == 2 ? 2 : 0)));
    EXPECT_EQ(state.find(encoding.encode(u"k=gone").substr(encoding.unit == 2 ? 2 : 0)),
              std::string::npos)
        << "the keys of a deleted section stayed";
  }
}

// ---- Runs ----

// A run that meets a failure anywhere, its changes at the end included, leaves the file
// with all of them or none.
TEST_F(ProfileFaultTest, AFailedRunLeavesTheFileWhole) {
  const std::string before = "[a]\n[b]\n";
  ForEveryFault("a run", [&](const SystemCallFault& fault) {
    WriteFileBytes(File(), before);
    bool reached = false;
    {
      const HeldFolderLock lock(Name());
      const ScopedSystemCallFaults faults({fault});
      {
        const LockedRun run(Name());
        Sections();
        Delete(u"a");
      }
      reached = faults.Reached();
    }
    const std::string now = ReadFileBytes(File());
    // Deleted by a replacement, or in place where the new file could not be created.
    EXPECT_TRUE(now == before || now == "[b]\n" || now == "[ ]\n[b]\n") << now;
    if (IsTransient(fault)) {
      EXPECT_EQ(now, "[b]\n");
    }
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"test.ini"});
    return reached;
  });
}

}  // namespace
}  // namespace psrl::files
