// The named-event, name-key and code-page services against the platform's own behaviour: the
// Linux stand-ins, or the Windows functions themselves.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "files/profile_functions.h"
#include "platform/held_session.h"
#include "platform/platform.h"
#include "support/platform_cases.h"

namespace psrl::platform {
namespace {

using psrl::testing::AppliesHere;
using psrl::testing::Platforms;

// Within a run the probes may share resources (one socket on Linux); the answers must be
// those of single probes, also when an owner lets go in the middle of the run.
TEST(NamedEventTest, OpenOnlyWhileItsOwnerHoldsIt) {
  // Names of their own: event names are machine-wide, and other test programs that run
  // at the same time hold names of the same shapes.
  const std::u16string names[] = {
      u"Event-{4C1D}", u"caf\u00E9 \U0001F3AE event", std::u16string(u"lone \xD800 event"),
      std::u16string(10000, u'e'),  // longer than a socket address: hashed on Linux
  };
  for (const bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "within a run" : "outside a run");
    if (inRun) BeginRun(false);
    for (const auto& name : names) {
      SCOPED_TRACE(name.size());
      EXPECT_FALSE(NamedEventIsOpen(name.c_str()));
      {
        HeldSession owner(name);
        ASSERT_TRUE(owner.valid());
        EXPECT_TRUE(NamedEventIsOpen(name.c_str()));
        EXPECT_FALSE(NamedEventIsOpen(u"no-such-session"));  // after a live one
        // Probing never takes the name from its owner.
        EXPECT_TRUE(NamedEventIsOpen(name.c_str()));
        EXPECT_FALSE(HeldSession(name).valid());
      }
      EXPECT_FALSE(NamedEventIsOpen(name.c_str()));
      // The name is free again for a new owner.
      HeldSession again(name);
      EXPECT_TRUE(again.valid());
      EXPECT_TRUE(NamedEventIsOpen(name.c_str()));
    }
    if (inRun) EndRun();
  }
}

TEST(NamedEventTest, NamesAreExactAndCaseSensitive) {
  HeldSession owner(u"Game-1");
  ASSERT_TRUE(owner.valid());
  EXPECT_FALSE(NamedEventIsOpen(u"game-1"));
  EXPECT_FALSE(NamedEventIsOpen(u"Game-1 "));
  EXPECT_FALSE(NamedEventIsOpen(u"Game-"));
}

TEST(NamedEventTest, AMovedOwnerKeepsHoldingTheName) {
  HeldSession first(u"moved-session");
  ASSERT_TRUE(first.valid());
  HeldSession second(std::move(first));
  EXPECT_TRUE(second.valid());
  EXPECT_TRUE(NamedEventIsOpen(u"moved-session"));
  HeldSession other(u"other-session");
  ASSERT_TRUE(other.valid());
  other = std::move(second);  // lets go of "other-session", takes over "moved-session"
  EXPECT_FALSE(NamedEventIsOpen(u"other-session"));
  EXPECT_TRUE(NamedEventIsOpen(u"moved-session"));
  { HeldSession released(std::move(other)); }
  EXPECT_FALSE(NamedEventIsOpen(u"moved-session"));
}

struct NameKeyCase {
  const char16_t* one;
  const char16_t* other;
  bool sameKey;  // the profile functions take them for one section
  Platforms platforms = Platforms::kAll;
};

TEST(ProfileNameKeyTest, NamesTheProfileFunctionsTakeForOneShareAKey) {
  const NameKeyCase cases[] = {
      {u"Sess", u"SESS", true},
      {u"game-7", u"GAME-7", true},
      {u" padded\t", u"padded", true},
      {u"S1", u"S2", false},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true, Platforms::kWindowsOnly},
      // The Linux engine folds A-Z only, and reads each byte that is not UTF-8 as its own
      // unit, so these stay apart there.
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", false, Platforms::kLinuxOnly},
      {u"X\xDCE4", u"X\xDCF6", false, Platforms::kLinuxOnly},
  };
  for (size_t row = 0; row < std::size(cases); ++row) {
    const NameKeyCase& testCase = cases[row];
    if (!AppliesHere(testCase.platforms)) continue;
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(files::ProfileNameKey(testCase.one) == files::ProfileNameKey(testCase.other),
              testCase.sameKey);
    EXPECT_FALSE(files::ProfileNameKey(testCase.one).empty());
  }
}

struct ConversionCase {
  const char* name;
  uint32_t codePage;
  std::u16string text;
  std::string bytes;  // empty: the conversion fails
  Platforms platforms = Platforms::kAll;
};

TEST(CodePageTest, ConvertsLikeWideCharToMultiByte) {
  const ConversionCase cases[] = {
      {"UTF-8", 65001, u"a\u00E9\u20AC\U0001F3AE", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
      {"UTF-8 lone surrogate", 65001, std::u16string(u"a\xDC00z"), "a\xEF\xBF\xBDz"},
      {"UTF-8, a store byte that was not UTF-8", 65001, std::u16string(u"a\xDCE4") + u"z",
       "a\xEF\xBF\xBDz"},
      {"a store byte that was not UTF-8", 1252, std::u16string(u"a\xDCE4") + u"z", "a?z"},
      {"ANSI is UTF-8 on Linux", 0, u"\u00E9", "\xC3\xA9", Platforms::kLinuxOnly},
      {"OEM is UTF-8 on Linux", 1, u"\u00E9", "\xC3\xA9", Platforms::kLinuxOnly},
      {"Windows-1252", 1252, u"\u00E9\u20AC", "\xE9\x80"},
      {"Windows-1251", 1251, u"\u0416", "\xC6"},
      {"OEM 437", 437, u"\u00E9", "\x82"},
      {"ISO-8859-15", 28605, u"\u20AC", "\xA4"},
      {"Shift-JIS", 932, u"\u3042", "\x82\xA0"},
      // Wine 8 has no converter for GB18030.
      {"GB18030", 54936, u"\U0001F3AE", "\x94\x39\xC1\x32", Platforms::kLinuxOnly},
      {"missing character", 1252, u"a\u3042b", "a?b"},
      {"missing surrogate pair is one ?", 1252, u"a\U0001F3AEb", "a?b", Platforms::kLinuxOnly},
      {"missing surrogate pair is ? per unit", 1252, u"a\U0001F3AEb", "a??b",
       Platforms::kWindowsOnly},
      {"lone surrogate", 1252, std::u16string(u"a\xD800") + u"b", "a?b"},
      {"US-ASCII", 20127, u"\u00E9x", "?x", Platforms::kLinuxOnly},
      {"US-ASCII with best fit", 20127, u"\u00E9x", "ex", Platforms::kWindowsOnly},
      {"unsupported", 12345, u"abc", ""},
      {"no ISO-8859-12", 28602, u"abc", ""},
  };
  for (const bool inRun : {false, true}) {
    if (inRun) BeginRun(false);
    for (const auto& testCase : cases) {
      if (!AppliesHere(testCase.platforms)) continue;
      SCOPED_TRACE(std::string(testCase.name) + (inRun ? " (in a run)" : ""));
      const int32_t needed =
          ConvertToCodePage(testCase.codePage, testCase.text.c_str(), nullptr, 0);
      if (testCase.bytes.empty()) {
        EXPECT_EQ(needed, 0);
        continue;
      }
      ASSERT_EQ(needed, static_cast<int32_t>(testCase.bytes.size() + 1));
      std::string out(static_cast<size_t>(needed), '\x7F');
      EXPECT_EQ(ConvertToCodePage(testCase.codePage, testCase.text.c_str(), out.data(), needed),
                needed);
      EXPECT_EQ(out, testCase.bytes + '\0');
      // Too small an output converts nothing.
      EXPECT_EQ(ConvertToCodePage(testCase.codePage, testCase.text.c_str(), out.data(), needed - 1),
                0);
    }
    if (inRun) EndRun();
  }
}

}  // namespace
}  // namespace psrl::platform
