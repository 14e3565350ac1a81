// GetPSR as a host sees it: the built library in a fresh folder with its control file
// and session store, called through its export.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/held_session.h"
#include "support/deployed_library.h"
#include "support/platform_cases.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::testing {
namespace {

// Stores are described by their sections (support/store_file.h): every platform checks
// which sections and keys stay, Linux also that their bytes stay as they were.

StoreSection ChessSession(const char* name, const char* startTime, const char* gamingTime,
                          const char* activated) {
  // The four counts and times that the tally line needs come from GamingTime and IGActived; user,
  // game and path are the same for each session made here, so that they all fall into one line.
  return {name,
          {{"UserID", "5"},
           {"GameName", "Chess"},
           {"GameModuleName", "chess.exe"},
           {"GameFullPath", "C:\\G\\"},
           {"StartTime", startTime},
           {"GamingTime", gamingTime},
           {"IGActived", activated}}};
}

// Three sessions of one game that add up to the tallies 300;120;3;1;0.
StoreContent ChessStore() {
  // S1 is copied out first because it alone gets an ErrorCode key. Its value 0 must leave the last
  // tally of the line at 0, just like the two sections without the key.
  auto first = ChessSession("S1", "T2", "120", "0");
  first.keys.emplace_back("ErrorCode", "0");
  return {first, ChessSession("S2", "T1", "100", "1"), ChessSession("S3", "T3", "80", "1")};
}
// The start times are out of order on purpose: T1, which the line reports, stands in the second
// section, so neither the first nor the last section's time would do.
const StoreContent kChessStore = ChessStore();
// 300 is 120 + 100 + 80 over 3 sessions. The 120 and the 1 match S1 alone, whose IGActived is 0.
// Sections without that key, such as kAlphaSection, count in full in both pairs, which is why
// their times and counts appear twice.
const std::string kChessLine = "5;Chess;chess.exe;C:\\G\\;T1;300;120;3;1;0\r\n";

// One session per game; the games order as "a" < "bb", and Alpha's line is the shorter.
const StoreSection kAlphaSection = {"A1",
                                    {{"UserID", "1"},
                                     {"GameName", "Alpha"},
                                     {"GameModuleName", "a.exe"},
                                     {"GameFullPath", "/a/"},
                                     {"StartTime", "T"},
                                     {"GamingTime", "7"}}};
// Beta differs from Alpha in game and path, so the two make two lines although the user is the
// same.
const StoreSection kBetaSection = {"B1",
                                   {{"UserID", "1"},
                                    {"GameName", "Beta Longer Name"},
                                    {"GameModuleName", "b.exe"},
                                    {"GameFullPath", "/bb/"},
                                    {"StartTime", "T"},
                                    {"GamingTime", "9"}}};
// 31 bytes with its CR LF; kBetaLine has 43. The buffer cases below turn on these two lengths.
const std::string kAlphaLine = "1;Alpha;a.exe;/a/;T;7;7;1;1;0\r\n";
const std::string kBetaLine = "1;Beta Longer Name;b.exe;/bb/;T;9;9;1;1;0\r\n";

// Lines ended by LF alone: a store need not use CR LF.
constexpr StoreFormat kLf{.lineEnd = "\n"};

// The room a line left behind asks for: its bytes and one zero byte, so 32 for kAlphaLine and 44
// for kBetaLine. GetPSR's result adds this up line by line.
int32_t Needed(const std::string& line) { return static_cast<int32_t>(line.size() + 1); }

// Members are destroyed in reverse order, so library_ goes before the folder it was loaded from.
// Keep folder_ declared first.
class GetPsrTest : public ::testing::Test {
 protected:
  // The library looks for its store under this name in its own folder, so a test must write it
  // here.
  std::filesystem::path StorePath() const { return folder_ / "plg.dat"; }

  // The library is loaded on the first call and kept for later ones. Several calls in one test
  // therefore go through the same load, as in a host that keeps the library open, and the store
  // can be written before the load.
  CallOutcome Call(const CallArguments& arguments = {}) {
    if (!library_) library_.emplace(folder_.path(), kLibraryFileName);
    return CallWithGuard(library_->getPsr(), arguments);
  }

  TempFolder folder_;
  std::optional<LoadedLibrary> library_;
};

// The plain case: one game, ample room, and a store that is empty afterwards because all three of
// its sessions went into the line.
TEST_F(GetPsrTest, DeliversTheTallyLineAndDeletesItsSessions) {
  WriteStore(StorePath(), kChessStore);
  const auto outcome = Call({.bufferSize = 100});
  EXPECT_EQ(outcome.text, kChessLine);
  // The length of kChessLine with CR LF but without the zero byte that ends the text.
  EXPECT_EQ(outcome.written, 42);
  EXPECT_EQ(outcome.result, 0);
  ExpectStore(StorePath(), {});
}

// One buffer setting and what the call must leave behind: the text, the result and the store. The
// expected value of written is not listed, as it follows from the text's length.
struct BufferCase {
  const char* name;
  CallArguments arguments;
  std::string expectedText;
  int32_t expectedResult;
  StoreContent expectedStore;  // after the call
};

// A session may be deleted just when its line was placed. Each case therefore checks text, result
// and store together: a line missing from the text must show up in the result and still have its
// section.
TEST_F(GetPsrTest, PlacesWhatFitsAndKeepsTheRestForLater) {
  const StoreContent store = {kAlphaSection, kBetaSection};
  // 31 + 43 = 74 bytes, without the zero byte.
  const auto bothLines = static_cast<int32_t>(kAlphaLine.size() + kBetaLine.size());
  // With 75 bytes both lines and one zero byte fit. With 74, Alpha takes 31 and leaves 43, which
  // Beta's line would fill with no room for the zero byte, so the result is 44. When neither line
  // is placed the result is 32 + 44 = 76, one more than both need together, since each line counts
  // a zero byte of its own.
  const BufferCase cases[] = {
      {"everything fits", {.bufferSize = bothLines + 1}, kAlphaLine + kBetaLine, 0, {}},
      {"one byte short of both: the first stays behind",
       {.bufferSize = bothLines},
       kAlphaLine,
       Needed(kBetaLine),
       {kBetaSection}},
      {"size equal to the first line takes neither line's zero byte",
       {.bufferSize = static_cast<int32_t>(kAlphaLine.size())},
       "",
       Needed(kAlphaLine) + Needed(kBetaLine),
       store},
      {"exactly the first line and its zero byte",
       {.bufferSize = Needed(kAlphaLine)},
       kAlphaLine,
       Needed(kBetaLine),
       {kBetaSection}},
      {"zero size", {.bufferSize = 0}, "", Needed(kAlphaLine) + Needed(kBetaLine), store},
      {"negative size", {.bufferSize = -5}, "", Needed(kAlphaLine) + Needed(kBetaLine), store},
      {"null written", {.bufferSize = 4096, .nullWritten = true}, kAlphaLine + kBetaLine, 0, {}},
      {"null buffer: nothing written or deleted",
       {.bufferSize = 4096, .nullBuffer = true},
       "",
       Needed(kAlphaLine) + Needed(kBetaLine),
       store},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A folder for each case, so that no case sees a store, or any other file, that an earlier
    // call left behind.
    TempFolder folder;
    WriteStore(folder / "plg.dat", store, kLf);
    // Taken before the library is loaded, to compare bytes and not just sections and keys
    // afterwards.
    const auto before = ReadFileBytes(folder / "plg.dat");
    LoadedLibrary library(folder.path(), kLibraryFileName);
    const auto outcome = CallWithGuard(library.getPsr(), testCase.arguments);
    EXPECT_EQ(outcome.text, testCase.expectedText);
    EXPECT_EQ(outcome.result, testCase.expectedResult);
    // With a null pointer for written there is no count to compare; the case shows that the call
    // still delivers and deletes.
    if (!testCase.arguments.nullWritten) {
      EXPECT_EQ(outcome.written, static_cast<int32_t>(testCase.expectedText.size()));
    }
    ExpectStore(folder / "plg.dat", testCase.expectedStore, kLf);
    // Applies to the cases that place no line: sizes 31, 0 and -5, and the null buffer. The
    // comparison of sections above would accept a store written anew with the same content; this
    // one does not.
    if (testCase.expectedStore == store) {
      EXPECT_EQ(ReadFileBytes(folder / "plg.dat"), before) << "an unchanged store was rewritten";
    }
  }
}

// The lines need 54 and 26 bytes and the buffer has 26. A walk that ended at the first line
// without room would deliver nothing here.
TEST_F(GetPsrTest, ALineThatDoesNotFitDoesNotStopTheWalk) {
  // The first line in key order is the longer one: it stays behind, and the later,
  // shorter line still takes the room.
  const StoreSection longFirst = {"L",
                                  {{"UserID", "1"},
                                   {"GameName", "A much longer name than the other"},
                                   {"GameFullPath", "/a/"}}};
  const StoreSection shortSecond = {
      "S", {{"UserID", "1"}, {"GameName", "Short"}, {"GameFullPath", "/b/"}}};
  const std::string shortLine = "1;Short;;/b/;;0;0;1;1;0\r\n";
  WriteStore(StorePath(), {longFirst, shortSecond}, kLf);
  const auto outcome = Call({.bufferSize = Needed(shortLine)});
  EXPECT_EQ(outcome.text, shortLine);
  // Just the long line's need of 54 is reported; the short line was placed and adds nothing.
  EXPECT_EQ(outcome.result, Needed("1;A much longer name than the other;;/a/;;0;0;1;1;0\r\n"));
  ExpectStore(StorePath(), {longFirst}, kLf);
}

// The sections are written in another order than the lines come out. User 10 comes before 9
// because ids compare as text, and user 1 has both the first and the last line, so the user id
// does not lead the order. Keys that a section lacks give an empty field, or 0 for the time.
TEST_F(GetPsrTest, LinesComeInKeyOrderComparedAsText) {
  WriteStore(StorePath(),
             {{"U9", {{"UserID", "9"}, {"GameName", "G"}, {"GameFullPath", "/g/"}}},
              {"U10", {{"UserID", "10"}, {"GameName", "G"}, {"GameFullPath", "/g/"}}},
              {"Z", {{"UserID", "1"}, {"GameName", "Z"}, {"GameFullPath", "/z/"}}},
              {"A", {{"UserID", "1"}, {"GameName", "A"}, {"GameFullPath", "/A/"}}}},
             kLf);
  EXPECT_EQ(Call().text,
            "1;A;;/A/;;0;0;1;1;0\r\n"
            "10;G;;/g/;;0;0;1;1;0\r\n"
            "9;G;;/g/;;0;0;1;1;0\r\n"
            "1;Z;;/z/;;0;0;1;1;0\r\n");
}

// One code page and the line expected in its bytes. The flag sessionsKept decides both the last
// error and the store that must remain.
struct CodePageCase {
  const char* name;
  uint32_t codePage;
  std::string expectedText;
  int32_t expectedResult;
  bool sessionsKept;
  Platforms platforms = Platforms::kAll;
};

// A character the code page lacks costs only that character: it is replaced and the session counts
// as delivered. A code page that cannot be used at all must leave the sessions in the store, or
// they would be lost without a report.
TEST_F(GetPsrTest, ConvertsIntoTheCallersCodePage) {
  // "Caf\u00E9 \u2615" in a UTF-16LE store, which reads the same on every platform.
  const StoreContent store = {{"S", {{"UserID", "2"}, {"GameName", "Caf\xC3\xA9 \xE2\x98\x95"}}}};
  constexpr StoreFormat kUtf16{.utf16 = true};
  // The accented letter is the two bytes C3 A9 in UTF-8 but the single byte E9 in Windows-1252,
  // while the cup becomes a question mark. Windows and Linux differ for US-ASCII, hence two cases
  // for one code page, of which each platform runs one.
  const CodePageCase cases[] = {
      {"UTF-8", 65001, "2;Caf\xC3\xA9 \xE2\x98\x95;;;;0;0;1;1;0\r\n", 0, false},
      {"Windows-1252 lacks the cup", 1252, "2;Caf\xE9 ?;;;;0;0;1;1;0\r\n", 0, false},
      {"US-ASCII lacks both", 20127, "2;Caf? ?;;;;0;0;1;1;0\r\n", 0, false, Platforms::kLinuxOnly},
      {"US-ASCII lacks both, best fit for the accent", 20127, "2;Cafe ?;;;;0;0;1;1;0\r\n", 0, false,
       Platforms::kWindowsOnly},
      {"unsupported: line dropped, nothing counted", 12345, "", 0, true},
  };
  for (const auto& testCase : cases) {
    if (!AppliesHere(testCase.platforms)) continue;
    SCOPED_TRACE(testCase.name);
    TempFolder folder;
    WriteStore(folder / "plg.dat", store, kUtf16);
    LoadedLibrary library(folder.path(), kLibraryFileName);
    const auto outcome = CallWithGuard(library.getPsr(), {.codePage = testCase.codePage});
    EXPECT_EQ(outcome.text, testCase.expectedText);
    // For the unsupported code page this is 0 with an empty text, the same as for an empty store.
    // Only the last error, checked next, tells the caller the difference.
    EXPECT_EQ(outcome.result, testCase.expectedResult);
    EXPECT_EQ(outcome.lastError,
              static_cast<uint32_t>(testCase.sessionsKept ? PSRL_UNSUPPORTED_CODE_PAGE : PSRL_OK));
    ExpectStore(folder / "plg.dat", testCase.sessionsKept ? store : StoreContent{}, kUtf16);
  }
}

// Deletion is what keeps a line from being reported twice, so the calls here share one store and
// one loaded library.
TEST_F(GetPsrTest, ASecondCallSeesOnlyWhatStayed) {
  WriteStore(StorePath(), {kAlphaSection, kBetaSection}, kLf);
  // 32 bytes hold Alpha's line and its zero byte; Beta's section stays and the result asks for 44.
  const auto first = Call({.bufferSize = Needed(kAlphaLine)});
  EXPECT_EQ(first.text, kAlphaLine);
  EXPECT_EQ(first.result, Needed(kBetaLine));
  const auto second = Call();
  EXPECT_EQ(second.text, kBetaLine);
  EXPECT_EQ(second.result, 0);
  // Nothing is left, so the text is empty and written is set to 0, not left at an earlier call's
  // count.
  const auto third = Call();
  EXPECT_EQ(third.text, "");
  EXPECT_EQ(third.written, 0);
  ExpectStore(StorePath(), {}, kLf);
}

// The content of one control file and whether the call may report with it. An absent optional
// means that no file is made, which is not the same as a file without content.
struct SwitchCase {
  const char* name;
  std::optional<std::string> control;  // no file when empty
  bool reports;
};

// Reporting is on unless the key is found with a value that reads as 0. A missing file, section or
// key, or an empty value, leaves it on.
TEST_F(GetPsrTest, TheSwitchInTheControlFile) {
  // The names of section and key match in any case and with spaces around the equals sign. Hex is
  // understood, so 0x0 is 0; -3 is not 0 and leaves reporting on; a word such as off has no
  // digits, reads as 0 and so switches it off.
  const SwitchCase cases[] = {
      {"no control file", std::nullopt, true},
      {"switched off", "[Ctrl]\r\nUploadPSR=0\r\n", false},
      {"off, written as hex", "[ctrl]\nuploadpsr = 0x0\n", false},
      {"on", "[Ctrl]\nUploadPSR=1\n", true},
      {"any other value", "[Ctrl]\nUploadPSR=-3\n", true},
      {"missing key", "[Ctrl]\nOther=0\n", true},
      {"empty value keeps the default", "[Ctrl]\nUploadPSR=\n", true},
      {"key in another section", "[Other]\nUploadPSR=0\n", true},
      {"text without digits reads as 0", "[Ctrl]\nUploadPSR=off\n", false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TempFolder folder;
    WriteStore(folder / "plg.dat", kChessStore);
    const auto before = ReadFileBytes(folder / "plg.dat");
    if (testCase.control) WriteFileBytes(folder / "psrl.ini", *testCase.control);
    LoadedLibrary library(folder.path(), kLibraryFileName);
    const auto outcome = CallWithGuard(library.getPsr(), {});
    EXPECT_EQ(outcome.text, testCase.reports ? kChessLine : "");
    // Switched off is not a failure and asks for no room, although the store holds a line that was
    // not delivered; the last error carries the reason.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lastError,
              static_cast<uint32_t>(testCase.reports ? PSRL_OK : PSRL_REPORTING_OFF));
    if (testCase.reports) {
      ExpectStore(folder / "plg.dat", {});
    } else {
      // While reporting is off the store must keep its very bytes, so that its sessions can be
      // delivered once it is switched on again.
      EXPECT_EQ(ReadFileBytes(folder / "plg.dat"), before);
      ExpectStore(folder / "plg.dat", kChessStore);
    }
    // The call reads the control file but must not write to it, whatever it found there.
    if (testCase.control) {
      EXPECT_EQ(ReadFileBytes(folder / "psrl.ini"), *testCase.control);
    }
  }
}

// Having no sessions counts as success, with PSRL_OK, unlike reporting switched off. Keys that
// stand before the first section header belong to no session and yield no line.
TEST_F(GetPsrTest, NothingToReport) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"no store", std::nullopt},
      {"empty store", ""},
      {"only keys outside sections", "UserID=1\nGameName=X\n"},
  };
  for (const auto& [name, store] : cases) {
    SCOPED_TRACE(name);
    TempFolder folder;
    if (store) WriteFileBytes(folder / "plg.dat", *store);
    LoadedLibrary library(folder.path(), kLibraryFileName);
    const auto outcome = CallWithGuard(library.getPsr(), {});
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(outcome.written, 0);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lastError, static_cast<uint32_t>(PSRL_OK));
    // The call neither creates a store where there was none nor removes one that holds no
    // sessions.
    EXPECT_EQ(std::filesystem::exists(folder / "plg.dat"), store.has_value());
  }
}

// The live session is of the same game as the finished ones, so counting it by mistake would
// change their line: the total would be 300 + 999 = 1299 over 4 sessions.
TEST_F(GetPsrTest, LiveSessionsAreNeitherReportedNorDeleted) {
  const StoreSection liveSection = ChessSession("Live-7f3a", "T0", "999", "0");
  auto store = kChessStore;
  store.push_back(liveSection);
  WriteStore(StorePath(), store);
  // The name must equal the section's name, which is how the call recognises the session as live.
  // The object holds it until the end of the test, across both calls.
  platform::HeldSession live(u"Live-7f3a");
  // Without the hold the section would pass for a finished session, and the checks below would
  // fail for the wrong reason.
  ASSERT_TRUE(live.valid());
  const auto outcome = Call();
  EXPECT_EQ(outcome.text, kChessLine);
  ExpectStore(StorePath(), {liveSection});

  // Every session live: nothing to report, and the store is left alone.
  const auto again = Call();
  EXPECT_EQ(again.text, "");
  EXPECT_EQ(again.result, 0);
  ExpectStore(StorePath(), {liveSection});
}

// Sections that the profile functions cannot tell apart: reads and removals by either
// name reach the first one. Each call delivers one of them, with that section's own
// values, and removes only it; a name of the group that is live keeps the whole group
// untouched until it ends. The stores are written as plain bytes on every platform: the
// profile functions write into the first section of a name and so cannot make twins.
// Lines per call show what each call delivered; Linux also checks the store's bytes after
// each call, which the Windows profile functions cannot read apart.
// One session of its own game (named like its path), so that no two sessions share a line.
StoreSection Twin(std::string name, const std::string& gameName, const char* gamingTime) {
  // The order of the keys matters: the test reads the game's name as keys[1] and the time as
  // keys[2] to find the section a line came from.
  return {std::move(name),
          {{"UserID", "3"},
           {"GameName", gameName},
           {"GamingTime", gamingTime},
           {"GameFullPath", "/" + gameName + "/"}}};
}
// A single session's time is both totals and each count is 1: TwinLine("A", "10") is
// "3;A;;/A/;;10;10;1;1;0" and CR LF.
std::string TwinLine(const std::string& gameName, const std::string& gamingTime) {
  return "3;" + gameName + ";;/" + gameName + "/;;" + gamingTime + ";" + gamingTime + ";1;1;0\r\n";
}

// A store with the texts expected from successive calls. An empty text in linesPerCall stands for
// a call that must deliver nothing and leave the store's bytes alone.
struct TwinCase {
  const char* name;
  StoreContent store;
  // The name whose session runs during the first call (its address bound as the recorder
  // binds it), and ends before the second.
  std::u16string liveDuringFirstCall;
  std::vector<std::string> linesPerCall;  // then nothing more, and an empty store
  Platforms platforms = Platforms::kAll;
  const char* libraryFolder = nullptr;  // a folder of its own, by its name's bytes
};

// Each case loads the library once and calls it until the store should be empty, following in
// `remaining` which sections must still be there.
TEST(NameTwinTest, EachSessionIsDeliveredOnceWithItsOwnValues) {
  const std::string kEmpty;
  // In the case of Game and GAME, the first call delivers only C, as the live name holds back its
  // finished twin too. Once it has ended, the second call gives A and the third B, one of the
  // group per call. The names with a zero inside are built with their length of 5, as a plain
  // literal would end at the zero.
  const TwinCase cases[] = {
      {"the same name twice",
       {Twin("S", "A", "10"), Twin("S", "B", "20")},
       u"",
       {TwinLine("A", "10"), TwinLine("B", "20")}},
      {"names differing in case",
       {Twin("Sess", "A", "10"), Twin("SESS", "B", "20")},
       u"",
       {TwinLine("A", "10"), TwinLine("B", "20")}},
      {"names differing after a zero (Linux: WritePrivateProfileStringW cannot write one)",
       {Twin(std::string("N\0one", 5), "A", "10"), Twin(std::string("N\0two", 5), "B", "20"),
        Twin("M", "C", "30")},
       u"",
       {TwinLine("A", "10") + TwinLine("C", "30"), TwinLine("B", "20")},
       Platforms::kLinuxOnly},
      // Windows reads a store without byte-order mark in its ANSI code page, where every
      // byte is a character of its own: these are two names there, and no twins.
      {"different bytes that are not UTF-8",
       {Twin("X\xE4", "A", "10"), Twin("X\xF6", "B", "20")},
       u"",
       {TwinLine("A", "10") + TwinLine("B", "20")},
       Platforms::kLinuxOnly},
      {"a live name and a finished twin in other case",
       {Twin("Game", "A", "10"), Twin("GAME", "B", "20"), Twin("Other", "C", "30")},
       u"Game",
       {TwinLine("C", "30"), TwinLine("A", "10"), TwinLine("B", "20")}},
      {"a finished name before its live twin",
       {Twin("GAME", "A", "10"), Twin("Game", "B", "20")},
       u"Game",
       {kEmpty, TwinLine("A", "10"), TwinLine("B", "20")}},
      {"a live name held by bytes that are not UTF-8",
       {Twin("Live\xE4", "A", "10"), Twin("Other", "C", "30")},
       u"Live\xDCE4",
       {TwinLine("C", "30"), TwinLine("A", "10")},
       Platforms::kLinuxOnly},
      {"the library in a folder whose name is not UTF-8",
       {Twin("S", "A", "10"), Twin("S", "B", "20")},
       u"",
       {TwinLine("A", "10"), TwinLine("B", "20")},
       Platforms::kLinuxOnly,
       "lib\xFF"
       "folder"},
  };
  for (const auto& testCase : cases) {
    if (!AppliesHere(testCase.platforms)) continue;
    SCOPED_TRACE(testCase.name);
    TempFolder root;
    auto folder = root.path();
    if (testCase.libraryFolder != nullptr) {
      folder /= testCase.libraryFolder;
      std::filesystem::create_directory(folder);
    }
    // StoreBytes writes the sections one after the other as given, so twins stay two sections.
    WriteFileBytes(folder / "plg.dat", StoreBytes(testCase.store));
    LoadedLibrary library(folder, kLibraryFileName);
    // Optional, so that the hold can be released between two calls while the library stays loaded.
    std::optional<platform::HeldSession> live;
    if (!testCase.liveDuringFirstCall.empty()) {
      live.emplace(testCase.liveDuringFirstCall);
      ASSERT_TRUE(live->valid());
    }
    // The expected content of the store, reduced after each call by the sections whose lines were
    // seen.
    StoreContent remaining = testCase.store;
    for (size_t call = 0; call < testCase.linesPerCall.size(); ++call) {
      SCOPED_TRACE("call " + std::to_string(call + 1));
      const auto before = ReadFileBytes(folder / "plg.dat");
      const auto outcome = CallWithGuard(library.getPsr(), {});
      EXPECT_EQ(outcome.text, testCase.linesPerCall[call]);
      EXPECT_EQ(outcome.result, 0);
      // Delivered: the first section of that game's values; everything else stays.
      for (auto section = remaining.begin(); section != remaining.end();) {
        const auto& gameName = section->keys[1].second;
        const auto& gamingTime = section->keys[2].second;
        // Game and time together identify a section here, since no two sections of a case share a
        // game. Twins cannot be told apart by their section names.
        if (outcome.text.find(TwinLine(gameName, gamingTime)) != std::string::npos) {
          section = remaining.erase(section);
        } else {
          ++section;
        }
      }
      if (AppliesHere(Platforms::kLinuxOnly)) ExpectStore(folder / "plg.dat", remaining);
      if (outcome.text.empty()) {
        EXPECT_EQ(ReadFileBytes(folder / "plg.dat"), before) << "a store left alone was rewritten";
      }
      // The live session ends after the first call; on later rounds this does nothing.
      live.reset();
    }
    // One call more than listed, to show that no session comes a second time.
    EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, "");
    EXPECT_TRUE(remaining.empty());
    ExpectStore(folder / "plg.dat", {});
  }
}

// Sections A, with user 0, and B, with no user at all, both go to the default user 7 and join C,
// which names that user itself. One line results, with 1 + 2 + 4 = 7 as its time over 3 sessions.
TEST_F(GetPsrTest, DefaultUserTakesTheSessionsOfUserZero) {
  WriteStore(StorePath(),
             {{"A", {{"UserID", "0"}, {"GameName", "G"}, {"GamingTime", "1"}}},
              {"B", {{"GameName", "G"}, {"GamingTime", "2"}}},
              {"C", {{"UserID", "7"}, {"GameName", "G"}, {"GamingTime", "4"}}}},
             kLf);
  EXPECT_EQ(Call({.defaultUserId = 7}).text, "7;G;;;;7;7;3;3;0\r\n");
}

TEST(LibraryLocationTest, FindsItsFilesInAFolderWithAPathLongerThan260Characters) {
  if (!AppliesHere(Platforms::kLinuxOnly)) {
    GTEST_SKIP() << "the Windows profile functions take paths of at most MAX_PATH characters";
  }
  TempFolder root;
  auto folder = root.path();
  while (folder.native().size() <= 300) folder /= std::string(60, 'd');
  // The path grows by folders of 60 characters, since Linux limits a single name to 255 bytes
  // while the path as a whole may be longer.
  std::filesystem::create_directories(folder);
  WriteStore(folder / "plg.dat", kChessStore);
  LoadedLibrary library(folder, kLibraryFileName);
  EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, kChessLine);
  ExpectStore(folder / "plg.dat", {});
}

// A second load in the same process must not go on using the folder of the first. If it did, the
// text would be empty, as Alpha's session was already delivered there.
TEST(LibraryLocationTest, EachLoadFindsTheFolderItWasLoadedFrom) {
  TempFolder first;
  TempFolder second;
  WriteStore(first / "plg.dat", {kAlphaSection});
  WriteStore(second / "plg.dat", {kBetaSection});
  {
    // The inner scope ends this library's life before the second one is loaded.
    LoadedLibrary library(first.path(), kLibraryFileName);
    EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, kAlphaLine);
  }
  LoadedLibrary library(second.path(), kLibraryFileName);
  EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, kBetaLine);
}

// Two stores with different sessions show which folder was used: Alpha lies beside the library,
// Beta beside the host's executable, and Beta must come out.
TEST(LibraryLocationTest, UnderAnotherFileNameItUsesTheHostExecutablesFolder) {
  TempFolder folder;
  WriteStore(folder / "plg.dat", {kAlphaSection});
  const auto hostFolder = HostExecutableFolder();
  // The test writes a store into the real folder of the test program and removes it afterwards, so
  // it must stop here if one is already there.
  ASSERT_FALSE(std::filesystem::exists(hostFolder / "plg.dat"));
  WriteStore(hostFolder / "plg.dat", {kBetaSection});
  // The store and the record of its delivered sessions go with the test.
  struct RemoveHostStore {
    std::filesystem::path path;
    // A destructor does the removal so that it also happens when a check ends the test early. The
    // library is declared later and is therefore destroyed before this runs.
    ~RemoveHostStore() {
      std::filesystem::remove(path);
      std::filesystem::remove(path.string() + ".delivered");
    }
  } removeHostStore{hostFolder / "plg.dat"};

  // "libpsrl-renamed.so", "psrl-renamed.dll"
  const std::filesystem::path libraryName(kLibraryFileName);
  LoadedLibrary library(
      folder.path(), libraryName.stem().string() + "-renamed" + libraryName.extension().string());
  EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, kBetaLine);
  // The store beside the renamed library was not touched, so the call did not read both folders.
  ExpectStore(folder / "plg.dat", {kAlphaSection});
  ExpectStore(hostFolder / "plg.dat", {});
}

}  // namespace
}  // namespace psrl::testing
