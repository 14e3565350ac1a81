// Gathering against real store files and real live sessions, checked by the report lines
// and the section lists of the gathered tallies, in report order.
#include "report/gathering.h"
#include "files/profile_functions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/profile_access.h"
#include "platform/held_session.h"
#include "platform/platform.h"
#include "report/emission.h"
#include "support/locked_run.h"
#include "support/platform_cases.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl {
namespace {

using psrl::testing::AppliesHere;
using psrl::testing::LockedRun;
using psrl::testing::Platforms;
using psrl::testing::SessionTag;
using psrl::testing::TempFolder;
using psrl::testing::ToU16;
using psrl::testing::ToUtf8;
using psrl::testing::Utf16LeWithBom;
using psrl::testing::WriteFileBytes;

// What a gathered tally becomes: its report line, and the sessions that go with it.
struct ExpectedLine {
  std::u16string line;
  std::vector<std::u16string> sections;
};

struct GatheringCase {
  const char* name;
  std::string store;
  int32_t defaultUserId;
  std::vector<ExpectedLine> expected;  // in report order
  Platforms platforms = Platforms::kAll;
};

// The report lines of `table` and the sections of each, in key order.
struct GatheredLines {
  std::vector<std::u16string> lines;
  std::vector<std::vector<std::u16string>> sections;
  bool operator==(const GatheredLines&) const = default;
};
void AddLines(const AggregateTable& table, GatheredLines& gathered) {
  for (const auto& [key, aggregate] : table) {
    gathered.lines.push_back(FormatReportLine(aggregate));
    gathered.sections.push_back(aggregate.sectionNames);
  }
}

// Gathering in passes of small budgets (down to one tally a pass, in ranges of keys or by
// dropping the last tallies) gives the tallies of one pass, pass after pass in key order.
void ExpectPassesGatherAsOne(const std::u16string& store, int32_t defaultUserId,
                             const AggregateTable& whole, const GatheringOutcome& outcome) {
  GatheredLines expected;
  AddLines(whole, expected);
  for (const size_t budget : {size_t{1}, size_t{600}, size_t{1000}, size_t{1500}, size_t{2500},
                              size_t{4000}, size_t{7000}, size_t{12000}}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    std::vector<std::u16string> names = ReadSectionNames(store);
    SessionGathering gathering(store, names, defaultUserId);
    GatheredLines gathered;
    AggregateTable table;
    size_t passes = 0;
    while (gathering.NextPass(table, budget)) {
      ASSERT_LE(++passes, whole.size()) << "a pass took no tally";
      AddLines(table, gathered);
      table.clear();
    }
    EXPECT_EQ(gathered, expected);
    EXPECT_EQ(gathering.outcome().sessionsMerged, outcome.sessionsMerged);
    EXPECT_EQ(gathering.outcome().liveSessionsSkipped, outcome.liveSessionsSkipped);
  }
}

// Gathers the store in one pass, and checks that passes of small budgets agree with it.
AggregateTable Gather(const std::string& storeBytes, int32_t defaultUserId,
                      GatheringOutcome* outcome = nullptr) {
  TempFolder folder;
  WriteFileBytes(folder / "plg.dat", storeBytes);
  const auto store = ToU16(folder / "plg.dat");
  AggregateTable table;
  LockedRun run(store);
  const GatheringOutcome gathered =
      GatherSessions(store, ReadSectionNames(store), defaultUserId, table);
  ExpectPassesGatherAsOne(store, defaultUserId, table, gathered);
  run.End();
  if (outcome != nullptr) *outcome = gathered;
  return table;
}

void ExpectLines(const AggregateTable& table, const std::vector<ExpectedLine>& expected) {
  std::vector<std::u16string> lines;
  std::vector<std::vector<std::u16string>> sections;
  for (const auto& [key, aggregate] : table) {
    lines.push_back(FormatReportLine(aggregate));
    sections.push_back(aggregate.sectionNames);
  }
  std::vector<std::u16string> expectedLines;
  std::vector<std::vector<std::u16string>> expectedSections;
  for (const ExpectedLine& want : expected) {
    expectedLines.push_back(want.line);
    expectedSections.push_back(want.sections);
  }
  EXPECT_EQ(lines, expectedLines);
  EXPECT_EQ(sections, expectedSections);
}

TEST(GatheringTest, FoldsSessionsPerGameAndUser) {
  const GatheringCase cases[] = {
      {"path case folded, the first session's case kept",
       "[s1]\nUserID=3\nGameName=Doom\nGameFullPath=C:\\Games\\DOOM\\\nGameModuleName=Doom.EXE\n"
       "StartTime=2024-01-02\nGamingTime=10\n"
       "[s2]\nUserID=3\nGameName=Other\nGameFullPath=c:\\games\\doom\\\nGameModuleName=doom.exe\n"
       "StartTime=2024-01-01\nGamingTime=5\n",
       0,
       {{u"3;Doom;Doom.EXE;C:\\Games\\DOOM\\;2024-01-01;15;15;2;2;0\r\n", {u"s1", u"s2"}}}},
      {"two users of one game, user 0 joins the default user",
       "[a]\nUserID=7\nGameFullPath=/g/\nGamingTime=1\n"
       "[b]\nUserID=8\nGameFullPath=/g/\nGamingTime=2\n"
       "[c]\nUserID=0\nGameFullPath=/g/\nGamingTime=4\n",
       7,
       {{u"7;;;/g/;;5;5;2;2;0\r\n", {u"a", u"c"}}, {u"8;;;/g/;;2;2;1;1;0\r\n", {u"b"}}}},
      {"path and module joined without a separator",
       "[x]\nUserID=1\nGameFullPath=C:\\Games\\A\nGameModuleName=b.exe\n"
       "[y]\nUserID=1\nGameFullPath=C:\\Games\\Ab\nGameModuleName=.exe\n",
       0,
       {{u"1;;b.exe;C:\\Games\\A;;0;0;2;2;0\r\n", {u"x", u"y"}}}},
      {"non-ASCII letters keep their case (UTF-8, the ANSI code page on Linux only)",
       "[x]\nUserID=1\nGameFullPath=/\xC3\x84/\n"   // Ä
       "[y]\nUserID=1\nGameFullPath=/\xC3\xA4/\n",  // ä
       0,
       {{u"1;;;/\u00C4/;;0;0;1;1;0\r\n", {u"x"}}, {u"1;;;/\u00E4/;;0;0;1;1;0\r\n", {u"y"}}},
       Platforms::kLinuxOnly},
      {"non-ASCII letters keep their case (UTF-16)",
       Utf16LeWithBom(
           u"[x]\nUserID=1\nGameFullPath=/\u00C4/\n[y]\nUserID=1\nGameFullPath=/\u00E4/\n"),
       0,
       {{u"1;;;/\u00C4/;;0;0;1;1;0\r\n", {u"x"}}, {u"1;;;/\u00E4/;;0;0;1;1;0\r\n", {u"y"}}}},
      // Only A-Z fold: the characters next to the letters in ASCII ("@[`{") stay apart.
      {"only A-Z fold",
       "[at]\nUserID=1\nGameFullPath=/@[/\nGameModuleName=AZ\n"
       "[grave]\nUserID=1\nGameFullPath=/`{/\nGameModuleName=az\n"
       "[lower]\nUserID=1\nGameFullPath=/@[/\nGameModuleName=az\n",
       0,
       {{u"1;;AZ;/@[/;;0;0;2;2;0\r\n", {u"at", u"lower"}},
        {u"1;;az;/`{/;;0;0;1;1;0\r\n", {u"grave"}}}},
      {"a placeholder name is replaced by the next session's, whatever it is",
       "[a]\nUserID=1\nGameName=Unknown_0042\n"
       "[b]\nUserID=1\nGameName=Unknown_0043\n"
       "[c]\nUserID=1\n"
       "[d]\nUserID=1\nGameName=Late\n",
       0,
       {{u"1;;;;;0;0;4;4;0\r\n", {u"a", u"b", u"c", u"d"}}}},
      {"a lower-case placeholder is a real name",
       "[a]\nUserID=1\nGameName=unknown_0042\n[b]\nUserID=1\nGameName=Real\n",
       0,
       {{u"1;unknown_0042;;;;0;0;2;2;0\r\n", {u"a", u"b"}}}},
      {"a real name stays",
       "[a]\nUserID=1\nGameName=First\n[b]\nUserID=1\nGameName=Unknown_1\n",
       0,
       {{u"1;First;;;;0;0;2;2;0\r\n", {u"a", u"b"}}}},
      {"an empty start time wins",
       "[a]\nUserID=1\nStartTime=2024\n[b]\nUserID=1\n[c]\nUserID=1\nStartTime=2023\n",
       0,
       {{u"1;;;;;0;0;3;3;0\r\n", {u"a", u"b", u"c"}}}},
      {"activation and error tallies",
       "[a]\nUserID=1\nIGActived=1\nGamingTime=30\nErrorCode=5\n",
       0,
       {{u"1;;;;;30;0;1;0;1\r\n", {u"a"}}}},
      {"any non-zero flag or error counts",
       "[a]\nUserID=1\nIGActived=-1\nGamingTime=30\nErrorCode=-2\n"
       "[b]\nUserID=1\nIGActived=0\nGamingTime=12\nErrorCode=0\n",
       0,
       {{u"1;;;;;42;12;2;1;1\r\n", {u"a", u"b"}}}},
      {"a section without keys belongs to the default user",
       "[empty]\n",
       -4,
       {{u"-4;;;;;0;0;1;1;0\r\n", {u"empty"}}}},
      {"sums wrap around past 2^32",
       "[a]\nUserID=1\nGamingTime=4294967295\n[b]\nUserID=1\nGamingTime=2\n",
       0,
       {{u"1;;;;;1;1;2;2;0\r\n", {u"a", u"b"}}}},
      {"user 10 orders before user 9",
       "[nine]\nUserID=9\nGameFullPath=/g/\n[ten]\nUserID=10\nGameFullPath=/g/\n",
       0,
       {{u"10;;;/g/;;0;0;1;1;0\r\n", {u"ten"}}, {u"9;;;/g/;;0;0;1;1;0\r\n", {u"nine"}}}},
  };
  for (const auto& testCase : cases) {
    if (!AppliesHere(testCase.platforms)) continue;
    SCOPED_TRACE(testCase.name);
    ExpectLines(Gather(testCase.store, testCase.defaultUserId), testCase.expected);
  }
}

TEST(GatheringTest, LeavesLiveSessionsOut) {
  const std::string tag = ToUtf8(SessionTag());
  const std::string store =
      "[done-1]\nUserID=1\nGameFullPath=/g/\nGamingTime=10\nStartTime=B\n"
      "[" +
      tag +
      "running-2]\nUserID=1\nGameFullPath=/g/\nGamingTime=500\nStartTime=A\n"
      "[done-3]\nUserID=1\nGameFullPath=/g/\nGamingTime=20\nStartTime=C\n";
  platform::HeldSession running(SessionTag() + u"running-2");
  ASSERT_TRUE(running.valid());
  ExpectLines(Gather(store, 0), {{u"1;;;/g/;B;30;30;2;2;0\r\n", {u"done-1", u"done-3"}}});
}

TEST(GatheringTest, EveryLiveSessionLeavesTheTableEmpty) {
  const std::string tag = ToUtf8(SessionTag());
  platform::HeldSession first(SessionTag() + u"first");
  platform::HeldSession second(SessionTag() + u"second");
  ASSERT_TRUE(first.valid() && second.valid());
  EXPECT_TRUE(Gather("[" + tag + "first]\nUserID=1\n[" + tag + "second]\nUserID=2\n", 0).empty());
}

// Names the profile functions take for one section: reads by any of them return the
// first section, so the group is one session now, under its first name, and the others
// wait; one live name keeps the whole group out.
TEST(GatheringTest, NamesTheProfileFunctionsTakeForOneAreGatheredOnce) {
  const std::string tag = ToUtf8(SessionTag());
  const std::string store =
      "[" + tag + "Sess]\nUserID=1\nGamingTime=10\n[other]\nUserID=1\nGamingTime=5\n[" + tag +
      "SESS]\nUserID=1\nGamingTime=20\n[" + tag + "sess]\nUserID=1\nGamingTime=40\n";
  GatheringOutcome outcome;
  ExpectLines(Gather(store, 0, &outcome),
              {{u"1;;;;;15;15;2;2;0\r\n", {SessionTag() + u"Sess", u"other"}}});
  EXPECT_EQ(outcome.sessionsMerged, 2U);
  EXPECT_EQ(outcome.twinSessionsDeferred, 2U);
  EXPECT_EQ(outcome.liveSessionsSkipped, 0U);

  platform::HeldSession running(SessionTag() + u"SESS");
  ASSERT_TRUE(running.valid());
  ExpectLines(Gather(store, 0, &outcome), {{u"1;;;;;5;5;1;1;0\r\n", {u"other"}}});
  EXPECT_EQ(outcome.sessionsMerged, 1U);
  EXPECT_EQ(outcome.liveSessionsSkipped, 3U);
}

// Tallies of every size, several sessions each, placeholders, twins and a live session,
// gathered in passes (by Gather) of budgets that hold from one tally to all of them.
TEST(GatheringTest, PassesOfAnyBudgetGatherWhatOnePassGathers) {
  std::string store;
  for (int i = 0; i < 60; ++i) {
    // The later half's games have long paths: ranges of keys made from the first sessions
    // overflow with them.
    const int game = i < 30 ? i % 11 : 11 + i % 11;
    store += "[s" + std::to_string(i) + "]\nUserID=" + std::to_string(i % 2) + "\nGameFullPath=/g" +
             std::to_string(game) + std::string(game < 11 ? game : 200 + game * 37, 'p') +
             "/\nGameName=" + (i % 4 == 0 ? "Unknown_" : "Game ") + std::to_string(i) +
             "\nStartTime=" + std::to_string(1000 - i * 13 % 50) +
             "\nGamingTime=" + std::to_string(i) + "\n";
  }
  const std::string tag = ToUtf8(SessionTag());
  store += "[S3]\nUserID=1\nGamingTime=7\n[" + tag + "live]\nUserID=1\nGamingTime=9\n";
  platform::HeldSession live(SessionTag() + u"live");
  ASSERT_TRUE(live.valid());
  GatheringOutcome outcome;
  const AggregateTable table = Gather(store, 5, &outcome);
  EXPECT_EQ(table.size(), 44U);  // every game with each user
  EXPECT_EQ(outcome.sessionsMerged, 60U);
  EXPECT_EQ(outcome.twinSessionsDeferred, 1U);
  EXPECT_EQ(outcome.liveSessionsSkipped, 1U);
}

}  // namespace
}  // namespace psrl
