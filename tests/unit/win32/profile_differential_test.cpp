// The profile engine against the Windows profile functions, the oracle, on stores made by a
// small generator: every case is written as one text in one encoding with one style of line
// ends, then read, listed, deleted from and written to by both, alone and within a run. The
// stores they leave are compared as the profile functions read them back, since Windows
// rewrites a changed file in its own layout while the engine keeps every other byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/profile_functions.h"
#include "profile_engine/profile_engine.h"
#include "profile_engine/profile_name.h"
#include "profile_engine/profile_text.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::profile {
namespace {

namespace fs = std::filesystem;
using psrl::testing::TempFolder;
using psrl::testing::WriteFileBytes;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 code unit on Windows");
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
const wchar_t* Wide(const std::u16string& text) { return Wide(text.c_str()); }

enum class Encoding { kAnsi, kUtf16Le, kUtf16Be, kUtf8Mark };
enum class LineEnds { kCrLf, kLf, kCr, kMixed };

// A name asked for whose answer differs, on purpose, between the engine and the profile
// functions as Wine implements them: read, some key's value differs; deleted, the oracle
// is given the name trimmed, which is what the engine matched.
struct Asked {
  std::u16string name;
  bool differs = false;
};

struct Write {
  std::u16string section;
  std::u16string key;
  std::u16string value;
  bool refused = false;  // by the engine, on purpose; the oracle is not asked
};

// A read whose answer differs on purpose.
struct KeptRead {
  std::u16string section;
  std::u16string key;
};

struct StoreCase {
  const char* what;
  Encoding encoding;
  LineEnds ends;
  std::u16string text;          // lines separated by '\n'
  std::vector<Asked> sections;  // asked for besides the sections the oracle lists
  std::vector<std::u16string> keys;
  std::vector<Asked> deletes;
  std::vector<Write> writes;
  std::vector<KeptRead> kept = {};
};

std::string AnsiBytes(std::u16string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, size, bytes.data(), needed, nullptr, nullptr);
  return bytes;
}

// The generator: the case's text with its line ends, in its encoding.
std::string StoreBytes(const StoreCase& c) {
  std::u16string text;
  size_t line = 0;
  for (const char16_t unit : c.text) {
    if (unit != u'\n') {
      text += unit;
      continue;
    }
    switch (c.ends) {
      case LineEnds::kCrLf:
        text += u"\r\n";
        break;
      case LineEnds::kLf:
        text += u"\n";
        break;
      case LineEnds::kCr:
        text += u"\r";
        break;
      case LineEnds::kMixed:
        text += line % 3 == 0 ? u"\r\n" : line % 3 == 1 ? u"\n" : u"\r\r\n\n";
        break;
    }
    ++line;
  }
  switch (c.encoding) {
    case Encoding::kAnsi:
      return AnsiBytes(text);
    case Encoding::kUtf8Mark: {
      const int size = static_cast<int>(text.size());
      const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
      const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
      std::string bytes(static_cast<size_t>(needed), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide, size, bytes.data(), needed, nullptr, nullptr);
      return "\xEF\xBB\xBF" + bytes;
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      return psrl::testing::Utf16WithBom(text, c.encoding == Encoding::kUtf16Le);
    }
  }
  return {};
}

// Zero-separated names of a profile function's buffer.
std::vector<std::u16string> SplitList(const char16_t* buffer, size_t length) {
  std::vector<std::u16string> names;
  for (size_t at = 0; at < length;) {
    const std::u16string name(buffer + at);
    names.push_back(name);
    at += name.size() + 1;
  }
  return names;
}

constexpr uint32_t kListSize = 8192;
constexpr uint32_t kValueSize = 260;  // a value is cut to 259 characters
constexpr wchar_t kDefault[] = L"<default>";

std::vector<std::u16string> OracleSections(const std::u16string& file) {
  std::u16string buffer(kListSize, u'\0');
  const DWORD length = GetPrivateProfileSectionNamesW(reinterpret_cast<wchar_t*>(buffer.data()),
                                                      kListSize, Wide(file));
  return SplitList(buffer.c_str(), length);
}

std::u16string OracleValue(const std::u16string& file, const std::u16string& section,
                           const std::u16string& key) {
  wchar_t buffer[kValueSize];
  const DWORD length =
      GetPrivateProfileStringW(Wide(section), Wide(key), kDefault, buffer, kValueSize, Wide(file));
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

std::u16string EngineValue(ProfileEngine& engine, const std::u16string& file,
                           const std::u16string& section, const std::u16string& key) {
  const std::u16string* value = engine.ReadValue(file.c_str(), section, key);
  char16_t buffer[kValueSize];
  if (value == nullptr) {
    const std::u16string_view fallback =
        ProfileDefaultText(reinterpret_cast<const char16_t*>(kDefault));
    return std::u16string(fallback.substr(0, kValueSize - 1));
  }
  return std::u16string(buffer, CopyProfileValue(*value, buffer, kValueSize));
}

// A store as the profile functions read it: each listed section with the keys the first
// section of its name lists and their values.
std::u16string OracleView(const std::u16string& file) {
  std::u16string view;
  for (const std::u16string& section : OracleSections(file)) {
    view += u"[" + section + u"]\n";
    std::u16string keys(kListSize, u'\0');
    const DWORD length =
        GetPrivateProfileStringW(Wide(section), nullptr, L"",
                                 reinterpret_cast<wchar_t*>(keys.data()), kListSize, Wide(file));
    for (const std::u16string& key : SplitList(keys.c_str(), length)) {
      view += key + u"=" + OracleValue(file, section, key) + u"\n";
    }
  }
  return view;
}

// Names as Wine's profile functions compare them: trimmed, A-Z folded.
bool SameByAsciiFolding(std::u16string_view one, std::u16string_view other) {
  one = TrimProfileText(one);
  other = TrimProfileText(other);
  const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
  return one.size() == other.size() &&
         std::equal(one.begin(), one.end(), other.begin(),
                    [&](char16_t a, char16_t b) { return fold(a) == fold(b); });
}

std::string Printable(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[12];
      snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
      out += c == u'\n' ? "\n" : hex;
    }
  }
  return out;
}

// The cases. Differences kept on purpose, each marked where it shows:
// - Names outside ASCII fold on Windows (platform/text_rules.h: lower case, then upper
//   case, as files::ProfileNameKey groups sections). Wine's profile functions fold A-Z
//   only, so a twin by the case of a letter outside ASCII is found by the engine alone
//   (Asked::differs).
// - A section is deleted by its name trimmed, as it is read; Wine deletes only a section
//   whose name equals the untrimmed name given (Asked::differs of a deletion). The library
//   deletes names as the list gives them, trimmed.
// - A key line of an empty name ("=v") is addressed by no name; Wine finds it by the empty
//   name, or blanks (KeptRead). Sections of an empty name are neither listed nor found by
//   either, and the engine takes keys as it takes sections.
// - The engine writes no entry of an empty section or key name, which it could not read
//   back; Wine writes one (Write::refused).
// - A quoted value whose text between the quotes is exactly the buffer's size - 1 long
//   reads whole; Wine drops its last character as well, since it removes the closing
//   quote from a copy that the cut has already left without it (KeptRead).
// - A value holding U+0000 is read whole (a section's name ends there, since names are
//   passed zero-terminated); Wine's values end at it, being zero-terminated strings. The
//   caller's buffer reads the same text up to the zero; the count returned differs, and
//   the integer of a value that starts with U+0000 is 0, not the default (KeptRead). The
//   recorder writes with zero-terminated strings and so never writes one.
// Everything else must agree: values, integers, lists, and the stores left by changes.
const std::vector<StoreCase>& Cases() {
  static const std::vector<StoreCase> cases = {
      {"ANSI high bytes",
       Encoding::kAnsi,
       LineEnds::kCrLf,
       u"[Sess\u00E9]\nk=caf\u00E9 \u20AC\nn=\u0081\u008D\u008F\u0090\u009D\u00A0x\u00A0\n"
       u"[\u00C9t\u00E9 \u00FF]\nk=2\n",
       {{u"sess\u00E9"}, {u"SESS\u00C9", true}, {u"\u00E9T\u00C9 \u0178", true}},
       {u"k", u"n", u"K"},
       {{u"SESS\u00E9"}},
       {{u"Sess\u00E9", u"w", u"\u00E9\u20AC\u0100\u4E00"},
        {u"new \u00E8", u"k", u"\u00FE"},
        {u"\u00C9t\u00E9 \u00FF", u"k", u"\"quoted\u00E7\""}}},
      {"UTF-16LE twins by case",
       Encoding::kUtf16Le,
       LineEnds::kCrLf,
       u"[Game]\nk=1\n[GAME]\nk=2\n[\u00C4rger]\nk=3\n[\u00E4RGER]\nk=4\n[\u0416]\nk=5\n"
       u"[\u0436]\nk=6\n[\U00010400]\nk=7\n",
       {{u"game"}, {u"\u00E4rger", true}, {u"\u00C4rger"}, {u"\u0436", true}, {u"\U00010428"}},
       {u"k"},
       {{u"gAmE"}, {u"game"}, {u"\u00C4rger"}, {u"\u0416"}},
       {{u"GAME", u"k", u"\u4E00"}, {u"\u00E4RGER", u"j", u"\u00E9"}}},
      {"UTF-16BE twins by case",
       Encoding::kUtf16Be,
       LineEnds::kLf,
       u"[Game]\nk=1\n[GAME]\nk=2\n[\u00C4rger]\nk=3\n[\u00E4RGER]\nk=4\n",
       {{u"game"}, {u"\u00E4rger", true}},
       {u"k", u"K"},
       {{u"GAME"}, {u"Game"}, {u"\u00C4rger"}},
       {{u"game", u"new", u"v"}, {u"\u00E4rger", u"k", u"x"}}},
      {"CR only",
       Encoding::kAnsi,
       LineEnds::kCr,
       u"[a]\nk=1\n[b]\nk=2\nj = 3 \n",
       {},
       {u"k", u"j"},
       {{u"a"}},
       {{u"b", u"m", u"4"}, {u"c", u"k", u"5"}}},
      {"mixed line ends",
       Encoding::kUtf16Le,
       LineEnds::kMixed,
       u"[a]\nk=1\n\n[b]\nk=2\nj=3\n[c]\nk=4\n",
       {},
       {u"k", u"j"},
       {{u"b"}},
       {{u"a", u"k", u"9"}, {u"c", u"x", u"y"}}},
      {"padded names",
       Encoding::kAnsi,
       LineEnds::kCrLf,
       u"  [  pad  ]  \n\t k \t=\t v \t\n[\tt\t]\n k2 = two words \n",
       {{u" pad"}, {u"pad\t"}, {u"t"}},
       {u"k", u" k ", u"k2"},
       {{u"  t  ", true}},
       {{u" pad ", u" k2 ", u"  lead and trail  "}}},
      {"quotes",
       Encoding::kUtf8Mark,
       LineEnds::kCrLf,
       u"[q]\nk1=\"x\"\nk2='y'\nk3=\"z'\nk4=\"\nk5=\"\"\nk6= \" spaced \" \nk7='\u00E9'\n",
       {},
       {u"k1", u"k2", u"k3", u"k4", u"k5", u"k6", u"k7"},
       {},
       {{u"q", u"k1", u"\"\u00E9\""}, {u"q", u"k8", u"'a'"}}},
      {"values at the cut",
       Encoding::kAnsi,
       LineEnds::kCrLf,
       u"[c]\nk258=" + std::u16string(258, u'a') + u"\nk259=" + std::u16string(259, u'b') +
           u"\nk260=" + std::u16string(260, u'c') + u"\nk261=" + std::u16string(261, u'd') +
           u"\nq=\"" + std::u16string(259, u'e') + u"\"\nh=" + std::u16string(300, u'\u00E9') +
           u"\n",
       {},
       {u"k258", u"k259", u"k260", u"k261", u"q", u"h"},
       {},
       {{u"c", u"k258", std::u16string(259, u'\u00F1')}},
       {{u"c", u"q"}}},
      {"a surrogate pair at the cut",
       Encoding::kUtf16Be,
       LineEnds::kCrLf,
       u"[p]\nk=" + std::u16string(258, u'a') + u"\U0001F600\nq='" + std::u16string(257, u'b') +
           u"\U0001F600'\n",
       {},
       {u"k", u"q"},
       {},
       {{u"p", u"k", std::u16string(300, u'\u4E00')}},
       {{u"p", u"q"}}},
      {"comments and garbage",
       Encoding::kUtf16Le,
       LineEnds::kCrLf,
       u"; comment\nbefore=header\n[s]\n;k=1\nk=2\ngarbage line\n=novalue\n#x=3\n]x\n[s2\n"
       u"x=4\n",
       {{u"s2"}},
       {u"k", u";k", u"garbage line", u"#x", u"x", u"", u"before"},
       {{u"s"}},
       {{u"s", u"garbage line", u"now"}},
       {{u"s", u""}}},
      {"missing bracket",
       Encoding::kAnsi,
       LineEnds::kLf,
       u"[nobracket\nk=1\n[ok]\nk=2\n[ok2 x\nk=3\n[a]b]c\nk=4\n",
       {{u"nobracket"}, {u"ok2 x"}, {u"a]b"}, {u"a"}},
       {u"k", u"[ok2 x"},
       {{u"ok"}},
       {{u"a]b", u"k", u"5"}}},
      {"duplicate keys and sections",
       Encoding::kUtf16Be,
       LineEnds::kCrLf,
       u"[d]\nk=1\nK=2\nk=3\nnovalue\n[D]\nk=4\n[e]\nk=5\n",
       {},
       {u"k", u"novalue"},
       {{u"d"}, {u"D"}, {u"d"}},
       {{u"d", u"K", u"6"}, {u"d", u"novalue", u"7"}}},
      {"empty names",
       Encoding::kAnsi,
       LineEnds::kCrLf,
       u"[]\nk=1\n[ ]\nk=2\n[e]\n=v\n = w\nk=3\n",
       {{u""}, {u" "}},
       {u"k", u"", u" "},
       {{u""}, {u"e"}},
       {{u"", u"k", u"x", true}, {u"e", u"", u"y", true}, {u"e", u"k", u"z"}},
       {{u"e", u""}, {u"e", u" "}}},
      {"U+0000 in lines",
       Encoding::kUtf16Le,
       LineEnds::kCrLf,
       std::u16string(u"[s]\nk=\0v\0\nj=a\0b\n\0[t\0]\nk=2\n[u\0v]\nk=3\n", 36),
       {{u"u"}},
       {u"k", u"j"},
       {{u"t"}},
       {{u"s", u"k", u"w"}},
       {{u"s", u"k"}, {u"s", u"j"}}},
      {"integers",
       Encoding::kUtf16Le,
       LineEnds::kCrLf,
       u"[i]\na=0x1F\nb=-12\nc=  42abc\nd=0b101\ne=junk\nf=\ng=\"7\"\nh=4294967297\nj=0o17\n",
       {},
       {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"j", u"missing"},
       {},
       {}},
      {"UTF-8 with a mark",
       Encoding::kUtf8Mark,
       LineEnds::kCrLf,
       u"[u\u00E9]\nk=\u00E9\u20AC\U0001F600\n[U\u00C9]\nk=2\n",
       {{u"U\u00E9"}, {u"u\u00C9", true}},
       {u"k"},
       {{u"u\u00E9"}},
       {{u"U\u00C9", u"n", u"\u00E9\u20AC\u4E00"}, {u"new", u"k", u"\U0001F600"}}},
  };
  return cases;
}

// The engine in a run under the lock of a file's folder, the one regime it serves.
class LockedEngine {
 public:
  explicit LockedEngine(const std::u16string& file) {
    EXPECT_EQ(engine_.LockFolderOf(file.c_str(),
                                   std::chrono::steady_clock::now() + std::chrono::seconds(5)),
              LockOutcome::kLocked);
    engine_.BeginRun();
  }
  ~LockedEngine() { End(); }
  LockedEngine(const LockedEngine&) = delete;
  LockedEngine& operator=(const LockedEngine&) = delete;

  ProfileEngine& engine() { return engine_; }
  // Ends the run, which makes its changes, and lets go of the lock; EndRun's result.
  int End() {
    if (!open_) {
      return 0;
    }
    open_ = false;
    const int error = engine_.EndRun();
    engine_.UnlockFolder();
    return error;
  }

 private:
  ProfileEngine engine_;
  bool open_ = true;
};

class ProfileDifferentialTest : public ::testing::Test {
 protected:
  // A fresh file with the case's bytes: the profile functions cache files by name.
  std::u16string Place(const std::string& bytes) {
    const fs::path file = folder_ / ("store" + std::to_string(++files_) + ".ini");
    WriteFileBytes(file, bytes);
    const std::wstring name = file.wstring();
    return std::u16string(name.begin(), name.end());
  }

  TempFolder folder_;
  int files_ = 0;
};

TEST_F(ProfileDifferentialTest, ReadsAndListsAsTheProfileFunctions) {
  if (GetACP() != 1252) {
    GTEST_SKIP() << "the cases are written for the ANSI code page 1252";
  }
  for (const StoreCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const std::string bytes = StoreBytes(c);
    {
      const std::u16string file = Place(bytes);
      LockedEngine locked(file);
      ProfileEngine& engine = locked.engine();

      std::u16string listed(kListSize, u'\0');
      const uint32_t length = engine.ListSectionNames(file.c_str(), listed.data(), kListSize);
      const std::vector<std::u16string> sections = SplitList(listed.c_str(), length);
      EXPECT_EQ(sections, OracleSections(file));

      // A listed section whose name an earlier one matches only by folding beyond A-Z
      // is read from that earlier one by the engine.
      std::vector<Asked> asked;
      for (size_t i = 0; i < sections.size(); ++i) {
        bool differs = false;
        for (size_t j = 0; j < i; ++j) {
          differs = differs || (SameName(sections[j], sections[i]) &&
                                !SameByAsciiFolding(sections[j], sections[i]));
        }
        asked.push_back({sections[i], differs});
      }
      asked.insert(asked.end(), c.sections.begin(), c.sections.end());
      for (const Asked& section : asked) {
        SCOPED_TRACE("section " + Printable(section.name));
        int differences = 0;
        for (const std::u16string& key : c.keys) {
          SCOPED_TRACE("key " + Printable(key));
          const std::u16string expected = OracleValue(file, section.name, key);
          const std::u16string value = EngineValue(engine, file, section.name, key);
          const bool kept = std::any_of(c.kept.begin(), c.kept.end(), [&](const KeptRead& read) {
            return read.section == section.name && read.key == key;
          });
          if (kept) {
            EXPECT_NE(value, expected);
          }
          if (section.differs || kept) {
            differences += value != expected ? 1 : 0;
            continue;
          }
          EXPECT_EQ(Printable(value), Printable(expected));
          const std::u16string* found = engine.ReadValue(file.c_str(), section.name, key);
          EXPECT_EQ(
              ProfileIntFromValue(
                  found == nullptr ? std::nullopt : std::optional<std::u16string_view>(*found), -5),
              GetPrivateProfileIntW(Wide(section.name), Wide(key), -5, Wide(file)));
        }
      }
      EXPECT_EQ(locked.End(), 0);
    }
  }
}

TEST_F(ProfileDifferentialTest, ChangesLeaveTheStoreTheProfileFunctionsLeave) {
  if (GetACP() != 1252) {
    GTEST_SKIP() << "the cases are written for the ANSI code page 1252";
  }
  for (const StoreCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const std::string bytes = StoreBytes(c);
    {
      const std::u16string mine = Place(bytes);
      const std::u16string theirs = Place(bytes);
      LockedEngine locked(mine);
      ProfileEngine& engine = locked.engine();
      for (const Asked& section : c.deletes) {
        // Success is reported whether or not a section went: the stores tell.
        engine.DeleteSection(mine.c_str(), section.name);
        const std::u16string told(section.differs ? TrimProfileText(section.name) : section.name);
        WritePrivateProfileSectionW(Wide(told), nullptr, Wide(theirs));
      }
      for (const Write& write : c.writes) {
        SCOPED_TRACE("write " + Printable(write.section) + "/" + Printable(write.key));
        const bool written =
            engine.WriteString(mine.c_str(), write.section, write.key, write.value);
        if (write.refused) {
          EXPECT_FALSE(written);
          continue;
        }
        const bool oracle = WritePrivateProfileStringW(Wide(write.section), Wide(write.key),
                                                       Wide(write.value), Wide(theirs)) != FALSE;
        EXPECT_EQ(written, oracle);
      }
      EXPECT_EQ(locked.End(), 0);
      WritePrivateProfileStringW(nullptr, nullptr, nullptr, Wide(theirs));
      EXPECT_EQ(Printable(OracleView(mine)), Printable(OracleView(theirs)));
      // New text goes in the file's own encoding: its mark, or none, stays.
      const std::string after =
          psrl::testing::ReadFileBytes(fs::path(std::wstring(mine.begin(), mine.end())));
      const size_t mark = c.encoding == Encoding::kAnsi       ? 0
                          : c.encoding == Encoding::kUtf8Mark ? 3
                                                              : 2;
      EXPECT_EQ(after.substr(0, mark), bytes.substr(0, mark));
    }
  }
}

// UTF-8 after its mark holding bytes that are not UTF-8: the engine reads each as its own
// unit U+DC80-U+DCFF on every platform, so that names stay apart and the bytes come back
// unchanged; Wine's converter reads them as U+FFFD. Kept: values differ by those units,
// valid text around them reads the same.
TEST_F(ProfileDifferentialTest, BytesThatAreNotUtf8KeepTheirOwnUnits) {
  const std::u16string file = Place("\xEF\xBB\xBF[s]\r\nk=a\xFF\xC3\r\nv=\xC3\xA9\r\n");
  LockedEngine locked(file);
  ProfileEngine& engine = locked.engine();
  EXPECT_EQ(EngineValue(engine, file, u"s", u"k"), u"a\xDCFF\xDCC3");
  EXPECT_EQ(OracleValue(file, u"s", u"k").substr(0, 2), u"a\xFFFD");
  EXPECT_EQ(EngineValue(engine, file, u"s", u"v"), OracleValue(file, u"s", u"v"));
}

// Stores in the ANSI code page 932, whose two-byte characters may end in '[', ']', '\\' or
// a letter: run by the ctest entry that starts the program with a Japanese locale.
struct DbcsCase {
  const char* what;
  std::string bytes;
  std::vector<std::pair<std::u16string, std::u16string>> reads;  // section, key
  // Where the engine keeps a difference: a lead byte before a byte below 0x40 (a line
  // break, a blank, '=', a quote) is invalid text, which Windows' converter reads as one
  // character with that byte; the engine keeps the line structure of the bytes (see
  // platform/text_rules.h), so that such a byte never joins or splits lines or keys.
  bool structureKept = false;
};

TEST_F(ProfileDifferentialTest, TwoByteCharactersOfTheAnsiCodePageReadAsTheProfileFunctions) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "for the ANSI code page 932";
  }
  const DbcsCase cases[] = {
      {"']' as a trail byte closes no section",
       "[a\x83\x5D\r\nk=1\r\n[b]\r\nk=2\r\n[\x83\x5D]\r\nk=3\r\n",
       {{u"b", u"k"}, {u"a\u30BE", u"k"}, {u"\u30BE", u"k"}}},
      {"trail bytes that are ASCII letters do not fold",
       "[\x83\x41]\r\nk=1\r\n[\x83\x61]\r\nk=2\r\n[s]\r\n\x83\x41=3\r\n\x83\x61=4\r\n",
       {{u"\u30A1", u"k"}, {u"\u30C2", u"k"}, {u"s", u"\u30A1"}, {u"s", u"\u30C2"}}},
      {"values with trail bytes '[', ']', '\\' and quotes around them",
       "[s]\r\nk=\x83\x5B\x83\x5D\x83\x5C\r\nq=\"\x83\x5D\"\r\nn=\x82\xA0 \x81\x40x\r\n",
       {{u"s", u"k"}, {u"s", u"q"}, {u"s", u"n"}}},
      {"a lead byte before a line break", "[s]\r\nk=\x83\nj=2\r\n", {{u"s", u"j"}}, true},
      {"a lead byte before '='", "[s]\r\n\x83=k=1\r\n", {{u"s", u"\u30FBk"}}, true},
  };
  for (const DbcsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string file = Place(c.bytes);
    LockedEngine locked(file);
    ProfileEngine& engine = locked.engine();
    std::u16string listed(kListSize, u'\0');
    const uint32_t length = engine.ListSectionNames(file.c_str(), listed.data(), kListSize);
    EXPECT_EQ(SplitList(listed.c_str(), length), OracleSections(file));
    for (const auto& [section, key] : c.reads) {
      SCOPED_TRACE(Printable(section) + "/" + Printable(key));
      const std::u16string value = EngineValue(engine, file, section, key);
      if (c.structureKept) {
        EXPECT_NE(value, OracleValue(file, section, key));
      } else {
        EXPECT_EQ(Printable(value), Printable(OracleValue(file, section, key)));
      }
    }
  }
}

}  // namespace
}  // namespace psrl::profile
