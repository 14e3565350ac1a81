// What psrl offers an operator beyond the report itself: its version, the reporting
// switch shown and set, the JSON forms of report and sessions, the warnings of add, and
// a folder without a session store.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "platform/held_session.h"
#include "support/platform_cases.h"
#include "support/store_file.h"
#include "tool/tool_fixture.h"

namespace psrl::testing {
namespace {

using Json = nlohmann::json;

// Runs the tool's commands for an operator and compares their exact messages, exit statuses and
// JSON with expectations built by this fixture. Switch, Tally, ChessTally and RacerTally build
// expected values, and Parsed turns standard output into JSON. The tests write a store or control
// file, run one command and then look at its effect, through a further report, the file's bytes or
// ExpectStore. Tests that loop over cases in one folder write their starting files again where a
// previous case could have changed them.
class OperatorTest : public ToolTest {
 protected:
  // The control file's UploadPSR as psrl shows it: "UploadPSR=TEXT in 'DIR/psrl.ini'".
  std::string Switch(const std::string& text) const {
    // Has no closing bracket, so that callers can go on: Switch("abc") + ", read as 0" gives
    // "UploadPSR=abc in '...', read as 0".
    return "UploadPSR=" + text + " in '" + InDir("psrl.ini") + "'";
  }

  // The fields of a report line as the JSON forms name them.
  static Json Tally(int userId, const std::string& game, const std::string& module,
                    const std::string& path, const std::string& start,
                    const std::vector<unsigned>& numbers,
                    const std::vector<std::string>& sections) {
    // The numbers must be five, in the order of the keys below. A braced list made only of pairs
    // that begin with a string becomes a JSON object, not an array.
    return {{"userId", userId},
            {"gameName", game},
            {"gameModuleName", module},
            {"gameFullPath", path},
            {"startTime", start},
            {"totalTime", numbers[0]},
            {"timeWithoutIG", numbers[1]},
            {"sessionCount", numbers[2]},
            {"sessionsWithoutIG", numbers[3]},
            {"errorSessions", numbers[4]},
            {"sections", sections}};
  }
  Json ChessTally() const {
    // Sums up S1 and S2 of the sample store. S1 has 120 seconds without IG and no error, S2 has
    // 100 seconds with IG and error code 4. That makes 220 in total, 120 without IG, 2 sessions, 1
    // of them without IG and 1 with an error. The start time is T1 from S2, not T2 from S1.
    return Tally(5, "Chess", "chess.exe", "C:\\G\\", "T1", {220, 120, 2, 1, 1},
                 {Name("S1"), Name("S2")});
  }
  Json RacerTally() const {
    // A single session, so the total and the time without IG are both its 60 seconds. The name is
    // written as UTF-8 bytes, which is how JSON carries it.
    return Tally(0, "Caf\xC3\xA9 Racer", "racer.exe", "C:\\R\\", "T3", {60, 60, 1, 1, 0},
                 {Name("S3")});
  }

  // Standard output parsed as JSON; a test failure when it is not JSON.
  static Json Parsed(const ToolOutcome& outcome) {
    // With exceptions turned off, bad text comes back as a discarded value, so the failure can
    // show the output itself instead of ending in a thrown parse error.
    Json parsed = Json::parse(outcome.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << outcome.out;
    return parsed;
  }
};

TEST_F(OperatorTest, Version) {
  const auto outcome = RunTool({"--version"});
  EXPECT_EQ(outcome.status, 0);
  // regex_match has to match the whole output, so nothing may stand before or after the version
  // line. The numbers are left open, and a new version needs no change here.
  EXPECT_TRUE(std::regex_match(outcome.out, std::regex("psrl [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << outcome.out;
  EXPECT_EQ(outcome.err, "");
}

// The switch shown (exit 0 when reporting is on, 3 when off) and set (exit 0), checked
// against what the library makes of it: the value table of docs/integration.md.
TEST_F(OperatorTest, SwitchShowsAndSets) {
  // One row is a control file, an optional new setting and the expected answer. The status tells
  // showing from setting: "off" gives 3 when shown but 0 when it has just been set.
  struct Case {
    std::string control;  // empty: no psrl.ini
    std::vector<std::string> arguments;
    std::string shown;  // standard output when showing, standard error after "switched"
    int status;
    bool reportingAfter;
  };
  const std::string none = "no UploadPSR in '" + InDir("psrl.ini") + "'";
  const auto value = [](const std::string& text) { return "[Ctrl]\r\nUploadPSR=" + text + "\r\n"; };
  // "read as" appears when the written text is not simply the number that was read. A missing or
  // empty value counts as 1. Otherwise leading digits count, so "1abc" is 1, hexadecimal 0x10 is
  // 16, and words such as "yes" or "on" are 0. 4294967296 is 2 to the power of 32, which wraps to
  // 0 and so means off. Any number other than 0 is on, -1 included.
  const std::vector<Case> cases = {
      {"", {}, "on (" + none + ")", 0, true},
      {"[Ctrl]\r\nOther=1\r\n", {}, "on (" + none + ")", 0, true},
      {value("1"), {}, "on (" + Switch("1") + ")", 0, true},
      {value("7"), {}, "on (" + Switch("7") + ")", 0, true},
      {value("-1"), {}, "on (" + Switch("-1") + ")", 0, true},
      {value(""), {}, "on (" + Switch("") + ", read as 1)", 0, true},
      {value("1abc"), {}, "on (" + Switch("1abc") + ", read as 1)", 0, true},
      {value("0x10"), {}, "on (" + Switch("0x10") + ", read as 16)", 0, true},
      {value("0"), {}, "off (" + Switch("0") + ")", 3, false},
      {value("abc"), {}, "off (" + Switch("abc") + ", read as 0)", 3, false},
      {value("yes"), {}, "off (" + Switch("yes") + ", read as 0)", 3, false},
      {value("true"), {}, "off (" + Switch("true") + ", read as 0)", 3, false},
      {value("on"), {}, "off (" + Switch("on") + ", read as 0)", 3, false},
      {value("4294967296"), {}, "off (" + Switch("4294967296") + ", read as 0)", 3, false},
      {value("1"), {"off"}, "off (" + Switch("0") + ")", 0, false},
      {"", {"OFF"}, "off (" + Switch("0") + ")", 0, false},
      {value("abc"), {"on"}, "on (" + Switch("1") + ")", 0, true},
      {value("0"), {"On"}, "on (" + Switch("1") + ")", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control + (c.arguments.empty() ? "" : " " + c.arguments[0]));
    // An earlier row may have left a control file, which would spoil the rows that need none.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(folder_ / "psrl.ini");
    WriteStore(SampleContent());
    if (!c.control.empty()) {
      WriteControl(c.control);
    }
    const auto outcome = RunOnFolder("switch", c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    // Shown, the state is the command's result and goes to standard output. Set, it is a notice on
    // standard error, and standard output stays empty.
    if (c.arguments.empty()) {
      EXPECT_EQ(outcome.out, "reporting is " + c.shown + "\n");
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "psrl: reporting switched " + c.shown + "\n");
    }
    // What the library makes of the switch now.
    const auto report = RunOnFolder("report", {"--dry-run"});
    // This checks the effect and not just the words: with reporting on, both sample lines appear,
    // and with it off there are none.
    EXPECT_EQ(report.out, c.reportingAfter ? kChessLine + kRacerLine : "");
  }
}

TEST_F(OperatorTest, SwitchKeepsTheRestOfTheControlFile) {
  // Has a comment line and a foreign key around the switch, the parts that a careless rewrite of
  // the file would lose.
  const std::string control = "; the reporting switch\r\n[Ctrl]\r\nUploadPSR=1\r\nOther=x\r\n";
  WriteControl(control);
  ASSERT_EQ(RunOnFolder("switch", {"off"}).status, 0);
  const std::string after = ReadFileBytes(folder_ / "psrl.ini");
  // Searches for the parts instead of comparing all bytes, so the layout may change but no content
  // may be lost.
  for (const std::string part : {"; the reporting switch", "UploadPSR=0", "Other=x"}) {
    EXPECT_NE(after.find(part), std::string::npos) << part << " in:\n" << after;
  }
  // The old value has to be replaced. A new line added beside it would leave two settings in the
  // file.
  EXPECT_EQ(after.find("UploadPSR=1"), std::string::npos) << after;
}

TEST_F(OperatorTest, SwitchedOffShowsTheSwitchAsWritten) {
  // All three texts mean 0, but only "0" is written that way.
  for (const std::string text : {"0", "abc", "-0"}) {
    SCOPED_TRACE(text);
    WriteStore(SampleContent());
    WriteControl("[Ctrl]\r\nUploadPSR=" + text + "\r\n");
    // "-0" also gets the remark: what counts is the text, not its value.
    const std::string shown = Switch(text) + (text == "0" ? "" : ", read as 0");
    const auto report = RunOnFolder("report");
    // Being switched off is no failure for report, unlike for switch, which answers 3 when it
    // shows that state.
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.err, "psrl: reporting is switched off (" + shown + "); nothing reported\n");
    const auto sessions = RunOnFolder("sessions");
    EXPECT_NE(sessions.out.find("Reporting is switched off (" + shown +
                                "): a report now delivers nothing.\n"),
              std::string::npos)
        << sessions.out;
    const Json json = Parsed(RunOnFolder("sessions", {"--json"}));
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["reporting"], false);
    // The JSON gives the text as it stands in the file, as a string, and not the number read from
    // it.
    EXPECT_EQ(json["UploadPSR"], text);
    // Tallies are what a report would deliver now, so the list is empty although the sample has
    // finished sessions.
    EXPECT_EQ(json["tallies"], Json::array());
    ExpectStore(SampleContent());
  }
}

TEST_F(OperatorTest, ReportAsJson) {
  // Besides the lines, each row states which sessions must be left in the store: those whose line
  // was not delivered.
  struct Case {
    std::string name;
    StoreContent store;
    std::vector<std::string> arguments;
    Json lines;
    StoreContent storeAfter;
  };
  // A game whose line comes first and is too long for a buffer that takes the other two.
  const StoreContent longFirst = {{Name("S0"),
                                   {{"UserID", "5"},
                                    {"GameName", std::string(100, 'L')},
                                    {"GameModuleName", "a.exe"},
                                    {"GameFullPath", "C:\\A\\"},
                                    {"StartTime", "T0"},
                                    {"GamingTime", "1"}}}};
  const StoreContent sample = SampleContent();
  StoreContent longFirstAndSample = longFirst;
  // The long session is put in front, so its line is the first to be tried for the buffer.
  longFirstAndSample.insert(longFirstAndSample.end(), sample.begin(), sample.end());
  // Each size is one byte more than the lines that should fit. With room for the Chess line only,
  // the Racer session stays in the store. When the long first line does not fit, the two after it
  // are still delivered: a line without room is passed over and does not end the report. With size
  // 0 nothing is delivered and nothing is removed.
  const std::vector<Case> cases = {
      {"every line", SampleContent(), {}, Json::array({ChessTally(), RacerTally()}), {}},
      {"room for the first line only",
       SampleContent(),
       {"--buffer-size", std::to_string(kChessLine.size() + 1)},
       Json::array({ChessTally()}),
       RacerContent()},
      {"the first line left out",
       longFirstAndSample,
       {"--buffer-size", std::to_string(kChessLine.size() + kRacerLine.size() + 1)},
       Json::array({ChessTally(), RacerTally()}),
       longFirst},
      // The lines are bytes of code page 1252; the JSON is UTF-8 all the same.
      {"code page 1252",
       SampleContent(),
       {"--code-page", "1252"},
       Json::array({ChessTally(), RacerTally()}),
       {}},
      {"no room", SampleContent(), {"--buffer-size", "0"}, Json::array(), SampleContent()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStore(c.store);
    std::vector<std::string> arguments = {"--json"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto outcome = RunOnFolder("report", arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Compares the whole object, so an additional key would fail as well as a missing one.
    EXPECT_EQ(Parsed(outcome), (Json{{"version", 1}, {"lines", c.lines}}));
    // A session may leave the store only together with its delivered line. One removed without
    // that would be lost.
    ExpectStore(c.storeAfter);
  }
}

TEST_F(OperatorTest, JsonNamesTheFieldsThatTheLineCannotSeparate) {
  WriteStore({{Name("S1"),
               {{"UserID", "3"},
                {"GameName", "Semi;colon"},
                {"GameModuleName", "a;b.exe"},
                {"GameFullPath", "C:\\x;y\\"},
                {"StartTime", "T;1"},
                {"GamingTime", "10"}}}});
  const auto outcome = RunOnFolder("report", {"--json", "--dry-run"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The text form separates fields by semicolons, so these values would be ambiguous there. The
  // session has neither IGActived nor ErrorCode, which counts as not activated and without error:
  // 10 seconds in both times, 1 session in both counts and 0 errors.
  EXPECT_EQ(Parsed(outcome)["lines"], Json::array({Tally(3, "Semi;colon", "a;b.exe", "C:\\x;y\\",
                                                         "T;1", {10, 10, 1, 1, 0}, {Name("S1")})}));
}

TEST_F(OperatorTest, SessionsAsJson) {
  WriteStore(SampleContent());
  // Stays in scope to the end of the test, so that S3 is live while the command runs.
  const platform::HeldSession racerRunning(ToU16(Name("S3")));
  ASSERT_TRUE(racerRunning.valid());
  const auto outcome = RunOnFolder("sessions", {"--json"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  // Takes the values in the order of the keys, so that the rows below read like the store.
  const auto session = [](const std::string& section, const std::string& state, int user,
                          const std::string& game, const std::string& module,
                          const std::string& path, const std::string& start, unsigned seconds,
                          bool ig, int error) {
    return Json{{"section", section}, {"state", state},           {"userId", user},
                {"gameName", game},   {"gameModuleName", module}, {"gameFullPath", path},
                {"startTime", start}, {"gamingTime", seconds},    {"igActived", ig},
                {"errorCode", error}};
  };
  // There is no control file here, so UploadPSR is null while reporting is still true. The live S3
  // is listed among the sessions but has no tally, because a report would leave it out now.
  const Json expected = {
      {"version", 1},
      {"sessionStore", InDir("plg.dat")},
      {"controlFile", InDir("psrl.ini")},
      {"reporting", true},
      {"UploadPSR", nullptr},
      {"sessions", Json::array({session(Name("S1"), "finished", 5, "Chess", "chess.exe", "C:\\G\\",
                                        "T2", 120, false, 0),
                                session(Name("S2"), "finished", 5, "Chess", "chess.exe", "C:\\G\\",
                                        "T1", 100, true, 4),
                                session(Name("S3"), "live", 0, "Caf\xC3\xA9 Racer", "racer.exe",
                                        "C:\\R\\", "T3", 60, false, 0)})},
      {"tallies", Json::array({ChessTally()})},
  };
  EXPECT_EQ(Parsed(outcome), expected);
  // Listing the sessions must not use them up, although the tallies are worked out as for a
  // report.
  ExpectStore(SampleContent());
}

// Warnings are advice only: the session is written as given, and the status stays 0.
TEST_F(OperatorTest, AddWarnsAboutWhatTheLibraryWillNotRead) {
  struct Case {
    std::vector<std::string> pairs;
    std::vector<std::string> warnings;  // after "psrl: warning: "
  };
  // Ends each warning about an unknown key, so that a misspelt one can be corrected from the
  // message alone.
  const std::string keys =
      " (it reads UserID, GameName, GameModuleName, GameFullPath, StartTime, GamingTime, "
      "IGActived and ErrorCode)";
  // The first row gives no warning: case, blanks around a value, a plus sign and quotes are all
  // accepted, and GameName is text, so its 12k is not checked. Out of range, 4294967297 less
  // 4294967296 is 1, -5 plus 4294967296 is 4294967291, and 2147483648 less 4294967296 is
  // -2147483648. Limits themselves pass, as does hexadecimal 0x7.
  const std::vector<Case> cases = {
      {{"UserID=7", "gamingtime= +20 ", "IGActived=\"1\"", "ErrorCode=-3", "GameName=12k"}, {}},
      {{"Gamename=x", "Score=3", "User ID=7"},
       {"the library does not read key 'Score'" + keys,
        "the library does not read key 'User ID'" + keys}},
      {{"GamingTime=12k", "UserID=seven", "ErrorCode=", "IGActived=1.5"},
       {"GamingTime='12k' is not a whole number; the library reads it as 12",
        "UserID='seven' is not a whole number; the library reads it as 0",
        "ErrorCode='' is not a whole number; the library reads it as 0",
        "IGActived='1.5' is not a whole number; the library reads it as 1"}},
      // Whole numbers out of range wrap at 32 bits: the seconds are unsigned, the others
      // signed.
      {{"GamingTime=4294967297", "UserID=-2147483648", "ErrorCode=2147483647"},
       {"GamingTime='4294967297' is out of range (0 to 4294967295); the library reads it as 1"}},
      {{"GamingTime=-5", "UserID=2147483648", "ErrorCode=0x7"},
       {"GamingTime='-5' is out of range (0 to 4294967295); the library reads it as 4294967291",
        "UserID='2147483648' is out of range (-2147483648 to 2147483647); the library reads it "
        "as -2147483648"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs.front());
    std::vector<std::string> arguments = {Name("S")};
    arguments.insert(arguments.end(), c.pairs.begin(), c.pairs.end());
    const auto outcome = RunOnFolder("add", arguments);
    EXPECT_EQ(outcome.status, 0);
    std::string expected;
    // Warnings are expected in the order in which the pairs were given, and before the line that
    // confirms the write.
    for (const auto& warning : c.warnings) {
      expected += "psrl: warning: " + warning + "\n";
    }
    // The count includes keys that the library does not read: the row with Score and "User ID"
    // still says 3 keys.
    expected += "psrl: wrote session '" + Name("S") + "' (" + std::to_string(c.pairs.size()) +
                " keys) to '" + InDir("plg.dat") + "'\n";
    EXPECT_EQ(outcome.err, expected);
  }
}

TEST_F(OperatorTest, FolderWithoutStoreIsNotedAndNoFailure) {
  const std::string note = "psrl: '" + InDir("plg.dat") +
                           "' does not exist: the store has no "
                           "sessions\n";
  // No store has been written in this test yet, so all four runs meet a folder without plg.dat.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"report"},
                                                    {"report", "--json"},
                                                    {"sessions"},
                                                    {"sessions", "--json"}}) {
    SCOPED_TRACE(arguments.back());
    // The first word is the command and the rest are its options, an empty list for the entries of
    // one word.
    const auto outcome = RunOnFolder(arguments[0], {arguments.begin() + 1, arguments.end()});
    EXPECT_EQ(outcome.status, 0);
    // Only the start is compared, because a command may add lines of its own after the note.
    EXPECT_EQ(outcome.err.substr(0, note.size()), note);
  }
  // A store that exists but has no sessions is a different case: the note is about the missing
  // file and must not appear here.
  WriteStore({});
  const auto emptyStore = RunOnFolder("sessions");
  EXPECT_EQ(emptyStore.err, "");
}

}  // namespace
}  // namespace psrl::testing
