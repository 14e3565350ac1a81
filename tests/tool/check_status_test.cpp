// psrl check (what the library will not see in a store as written, line by line) and
// psrl status (the folder at a glance): both read only. Also the folder given before
// the command.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "files/store_lock.h"
#include "platform/held_session.h"
#include "support/platform_cases.h"
#include "support/store_file.h"
#include "support/temp_folder.h"
#include "tool/tool_fixture.h"

namespace psrl::testing {
namespace {

using Json = nlohmann::json;

// A finding as KIND:LINE (LINE 0 for a file as a whole).
std::vector<std::string> Findings(const Json& list) {
  std::vector<std::string> findings;
  for (const auto& finding : list) {
    // The null test has to come first, because get<int>() throws on a JSON null. A finding of kind
    // switch whose line is null becomes "switch:0".
    findings.push_back(finding["kind"].get<std::string>() + ":" +
                       std::to_string(finding["line"].is_null() ? 0 : finding["line"].get<int>()));
  }
  return findings;
}

// Adds the JSON route to the tool fixture. The tests compare the parsed findings as one ordered
// list, so an extra finding or a different order fails just as a missing one does.
class CheckTest : public ToolTest {
 protected:
  // Runs check once, verifies its exit status and the format version, and hands back the parsed
  // output. It uses EXPECT throughout because the fatal ASSERT forms cannot be used in a function
  // that returns a value.
  Json CheckJson(int expectedStatus) {
    const auto outcome = RunOnFolder("check", {"--json"});
    EXPECT_EQ(outcome.status, expectedStatus) << outcome.err;
    // The last argument turns parse exceptions off: malformed output gives a discarded value,
    // which the next check reports together with the raw text.
    Json parsed = Json::parse(outcome.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << outcome.out;
    EXPECT_EQ(parsed["version"], 1);
    return parsed;
  }
};

// Damaged stores, each small enough to show one fault: what check finds, on which line.
TEST_F(CheckTest, FindsWhatTheLibraryWillNotSeeAsWritten) {
  // One store and the findings expected from it, in the order check lists them. platforms defaults
  // to all, so a case names it just where the result depends on the system.
  struct Case {
    std::string name;
    std::string store;
    std::vector<std::string> findings;
    Platforms platforms = Platforms::kAll;
  };
  // Used with a GamingTime of 30 zeros and "12": that value is numerically 12 and well in range,
  // yet it is expected as cut-value, so the length of the text decides and not its number.
  const std::string longName(300, 'n');
  const std::vector<Case> cases = {
      {"a header without its ']' hands its keys to the section before",
       "[A]\r\nUserID=1\r\nGamingTime=5\r\n[B\r\nUserID=2\r\nErrorCode=3\r\n",
       {"missing-key:1", "broken-header:4", "caught-key:6"}},
      {"a broken header before the first section",
       "[B\r\nUserID=2\r\n[A]\r\nUserID=1\r\n",
       {"broken-header:1", "missing-key:3"}},
      {"sections with an empty name",
       "[]\r\nUserID=1\r\n[ ]\r\n[A]\r\nUserID=2\r\n",
       {"unnamed-section:1", "unnamed-section:3", "missing-key:4"}},
      {"whole numbers that wrap, and a value that is none",
       "[A]\r\nGamingTime=-5\r\nUserID=99999999999\r\nIGActived=4294967296\r\nErrorCode=12k\r\n",
       {"missing-key:1", "wrapped-value:2", "wrapped-value:3", "wrapped-value:4",
        "not-a-number:5"}},
      {"values in range, signed and in other notations",
       "[A]\r\nGamingTime=4294967295\r\nUserID=-2147483648\r\nIGActived=\"1\"\r\nErrorCode=0x7\r\n"
       "GameFullPath=/g\r\nGameModuleName=g\r\n",
       {}},
      {"keys not read, a second key of a name, twin sections",
       "[A]\r\nUserID=1\r\nScore=3\r\nuserid=2\r\n; note\r\n[a]\r\nUserID=3\r\n",
       {"missing-key:1", "unread-key:3", "twin-key:4", "unread-key:5", "missing-key:6",
        "twin-section:6"}},
      {"lines outside any section, text after ']'",
       "junk\r\n; comment\r\n\r\n[A] tail\r\nUserID=1\r\n",
       {"ignored-line:1", "ignored-line:4", "missing-key:4"}},
      {"lines numbered as an editor numbers them: LF, CR LF and CR",
       "[A]\nUserID=1\r\r\nScore=1\r[B\n",
       {"missing-key:1", "unread-key:4", "broken-header:5"}},
      {"values longer than the library reads",
       "[A]\r\nGameName=" + longName + "\r\nGamingTime=" + std::string(30, '0') + "12\r\n",
       {"missing-key:1", "cut-value:2", "cut-value:3"}},
      {"UTF-16LE",
       Utf16LeWithBom(u"[A]\r\nScore=1\r\n[B\r\n"),
       {"missing-key:1", "unread-key:2", "broken-header:3"}},
      {"bytes that are not UTF-8",
       "[A]\r\nGameName=Caf\xE9\r\n",
       {"missing-key:1", "not-text:2"},
       Platforms::kLinuxOnly},
  };
  for (const auto& c : cases) {
    // The byte E9 in the last case is malformed as UTF-8, but a Windows ANSI code page may well
    // have a letter for it, so that expectation cannot hold everywhere.
    if (!AppliesHere(c.platforms)) {
      continue;
    }
    SCOPED_TRACE(c.name);
    WriteStoreBytes(c.store);
    // The exit status follows from the list: 0 when nothing is expected, 1 as soon as there is one
    // finding.
    const Json result = CheckJson(c.findings.empty() ? 0 : 1);
    EXPECT_EQ(Findings(result["problems"]), c.findings) << result.dump(2);
    EXPECT_EQ(Store(), c.store);  // check changes nothing
  }
}

// What the next report will do that its operator would not expect from the files as
// written: a switch it will not find, a value or name cut at a NUL, a session without
// the keys of its tally, a last session cut off mid-line.
TEST_F(CheckTest, TellsWhatTheNextReportWillDo) {
  // Here the control file varies as well as the store, since a switch that is not found changes
  // the next report as much as a damaged session does.
  struct Case {
    std::string name;
    std::string control;
    std::string store;
    std::vector<std::string> findings;
  };
  const std::string whole = "GameFullPath=/g\r\nGameModuleName=g\r\nGamingTime=1\r\n";
  const std::string session = "[A]\r\n" + whole;
  // Built by count because a literal "\0" converts to an empty string: appending it would add
  // nothing, and the cases with a NUL would test ordinary text.
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"UploadPSR in another section",
       "[Control]\r\nUploadPSR=0\r\n",
       session,
       {"switch-ignored:2"}},
      {"UploadPSR under '[Ctrl' without ']'",
       "[Ctrl\r\nUploadPSR=0\r\n",
       session,
       {"broken-header:1", "switch-ignored:2"}},
      {"UploadPSR spelled with a blank",
       "[Ctrl]\r\nUpload PSR=0\r\n",
       session,
       {"switch-ignored:2"}},
      {"a second UploadPSR",
       "[Ctrl]\r\nUploadPSR=1\r\nUploadPSR=0\r\n",
       session,
       {"switch-ignored:3"}},
      {"UploadPSR in a second [Ctrl]",
       "[Ctrl]\r\nUploadPSR=1\r\n[ctrl]\r\nUploadPSR=0\r\n",
       session,
       {"switch-ignored:4"}},
      {"the switch as the library finds it, in any case and with blanks",
       "[ ctrl ]\r\n uploadpsr = 0 \r\n",
       session,
       {}},
      {"a value cut at a NUL", "", session + "GameName=Moon" + nul + "fall\r\n", {"cut-at-nul:5"}},
      {"a section name cut at a NUL", "", "[A" + nul + "B]\r\n" + whole, {"cut-at-nul:1"}},
      {"a session without the keys of its tally",
       "",
       "[A]\r\nUserID=1\r\nGameName=x\r\n",
       {"missing-key:1"}},
      {"a last session cut off mid-line",
       "",
       session + "[H]\r\nUserID=1003\r\nGameName=Half Wri",
       {"cut-off:5"}},
      {"a last session that ends with its line break", "", session + "[H]\r\n" + whole, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written in every round, even when empty, so that a switch from an earlier case does not add
    // its finding to the store cases that follow.
    WriteControl(c.control);
    WriteStoreBytes(c.store);
    const Json result = CheckJson(c.findings.empty() ? 0 : 1);
    EXPECT_EQ(Findings(result["problems"]), c.findings) << result.dump(2);
  }
}

// A UTF-16 store without its byte-order mark is one finding, and every command counts
// the same sessions in it: those the library lists.
TEST_F(CheckTest, Utf16WithoutByteOrderMarkIsOneFinding) {
  std::string bytes = Utf16LeWithBom(u"[S1]\r\nUserID=5\r\nGameName=Chess\r\n[S2]\r\nUserID=6\r\n");
  // The mark is the two bytes FF FE in little-endian order. What is left starts directly with the
  // code unit of '[', with nothing to announce the encoding.
  bytes.erase(0, 2);
  WriteStoreBytes(bytes);
  const Json check = CheckJson(1);
  // Neither session has the keys of its tally, so in a readable encoding each would bring a
  // missing-key finding. The single finding for the whole file stands in place of those.
  EXPECT_EQ(Findings(check["problems"]), (std::vector<std::string>{"utf16-without-bom:0"}));
  const Json sessions = Json::parse(RunOnFolder("sessions", {"--json"}).out, nullptr, false);
  const Json status = Json::parse(RunOnFolder("status", {"--json"}).out, nullptr, false);
  // The counts are compared with each other and not with a fixed number, so the test asks for
  // agreement between the commands, whatever the library makes of these bytes.
  EXPECT_EQ(check["sessions"], sessions["sessions"].size());
  EXPECT_EQ(check["sessions"], status["finishedSessions"]);
  EXPECT_EQ(Store(), bytes);
}

// Pins the complete text form: one line per finding, made of path, line, kind and message, and
// then a total with the session counts and the encoding.
TEST_F(CheckTest, TextFormNamesFileLineAndKind) {
  // With a byte-order mark: the same encoding on every platform.
  WriteStoreBytes("\xEF\xBB\xBF[A]\r\nUserID=1\r\n[B\r\nUserID=2\r\nGamingTime=-5\r\n");
  const auto outcome = RunOnFolder("check");
  EXPECT_EQ(outcome.status, 1);
  // Findings are the command's result and go to standard output, so standard error stays empty
  // even though the exit status is 1.
  EXPECT_EQ(outcome.err, "");
  const std::string store = InDir("plg.dat");
  EXPECT_EQ(outcome.out,
            store +
                ":1: missing-key: session 'A' has no GameFullPath, GameModuleName: its report "
                "line shows them empty or 0, in one tally with every other session that lacks "
                "the same\n" +
                store +
                ":3: broken-header: '[B' has no ']', so it is no section header: it and the "
                "2 lines after it, up to line 5, are keys of section 'A', removed with it\n" +
                store +
                ":5: caught-key: 'GamingTime=-5' is read as a value of section 'A': it "
                "follows the broken header on line 3\n" +
                store +
                ":5: wrapped-value: GamingTime='-5' is out of range (0 to 4294967295); "
                "the library reads it as 4294967291\n" +
                "4 problems in '" + store +
                "': 1 session, 0 live; UTF-8 (byte-order mark EF BB BF)\n");
}

// A clean store is no problem even with live sessions, which are listed all the same.
TEST_F(CheckTest, LiveSessionsAreListedButNoProblem) {
  WriteStore(SampleContent());
  // Makes S3 live for as long as this object exists, so it has to outlive both runs of check
  // below.
  const platform::HeldSession racerRunning(ToU16(Name("S3")));
  ASSERT_TRUE(racerRunning.valid());
  const Json result = CheckJson(0);
  EXPECT_EQ(result["problems"], Json::array());
  // The total includes the live session, as does the text form's "3 sessions, 1 live".
  EXPECT_EQ(result["sessions"], 3);
  // Fatal on purpose: the next line indexes the first element, which must exist.
  ASSERT_EQ(result["live"].size(), 1u);
  EXPECT_EQ(result["live"][0]["section"], Name("S3"));
  const auto text = RunOnFolder("check");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find(": live: session '" + Name("S3") + "' is live"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("No problems in '" + InDir("plg.dat") + "': 3 sessions, 1 live"),
            std::string::npos)
      << text.out;
}

TEST_F(CheckTest, SwitchAndLeftoverFiles) {
  WriteStore(SampleContent());
  WriteControl("[Ctrl]\r\nUploadPSR=yes\r\n");
  // This name is reported and the next one is not, so a leftover is recognised by the part between
  // the store's name and ".tmp", not by the ending alone.
  WriteFileBytes(folder_ / ".plg.dat.0123456789abcdef.tmp", "[S]\r\n");
  WriteFileBytes(folder_ / ".plg.dat.backup.tmp", "");  // not a name the engine uses
  const Json result = CheckJson(1);
  EXPECT_EQ(Findings(result["problems"]),
            (std::vector<std::string>{"switch:0", "stale-temporary:0"}));
  EXPECT_EQ(result["problems"][0]["file"], InDir("psrl.ini"));
  EXPECT_EQ(result["problems"][0]["message"],
            "UploadPSR='yes' is not a whole number; the library reads it as 0, so reporting is "
            "off");
  EXPECT_EQ(result["problems"][1]["file"], InDir(".plg.dat.0123456789abcdef.tmp"));
  ExpectStore(SampleContent());
}

// An absent store counts as an empty one: the notice goes to standard error, while the result on
// standard output and the exit status are those of a store without problems.
TEST_F(CheckTest, MissingStoreIsNoProblem) {
  const auto outcome = RunOnFolder("check");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err,
            "psrl: '" + InDir("plg.dat") + "' does not exist: the store has no sessions\n");
  EXPECT_EQ(outcome.out, "No problems in '" + InDir("plg.dat") + "'\n");
}

// Adds nothing to the fixture; a type of its own lists these tests under their own suite name.
class StatusTest : public ToolTest {};

// Checks the text form in two pieces around the encoding, which differs by platform, and then the
// JSON form as one whole object.
TEST_F(StatusTest, SwitchSessionsAndStore) {
  WriteStoreBytes(SampleStore());
  WriteControl("[Ctrl]\r\nUploadPSR=yes\r\n");
  const platform::HeldSession racerRunning(ToU16(Name("S3")));
  // Without the held name S3 would count as finished, and the "2 finished, 1 live" below could not
  // come out.
  ASSERT_TRUE(racerRunning.valid());
  const auto outcome = RunOnFolder("status");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  // The encoding of a file without a byte-order mark is the platform's (Windows: the ANSI
  // code page, whose number depends on the system).
  const std::string store = "store:      '" + InDir("plg.dat") + "', " +
                            std::to_string(SampleStore().size()) + " bytes, ";
  const std::string expectedStart = "reporting:  off (UploadPSR=yes in '" + InDir("psrl.ini") +
                                    "', read as 0)\n"
                                    "sessions:   2 finished, 1 live\n" +
                                    store;
  EXPECT_EQ(outcome.out.substr(0, expectedStart.size()), expectedStart) << outcome.out;
  const std::string expectedEnd =
      " (no byte-order mark)\n"
      "delivered:  no record yet ('" +
      InDir("plg.dat.delivered") +
      "')\n"
      "busy:       no\n"
      "changeable: yes\n"
      "outlook:    the next report delivers nothing: reporting is off\n"
      "problems:   1 (switch): 'psrl check' tells each\n";
  // Guards the subtraction below: with shorter output the unsigned difference would wrap and
  // substr would throw instead of showing the text.
  ASSERT_GE(outcome.out.size(), expectedEnd.size());
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - expectedEnd.size()), expectedEnd)
      << outcome.out;
  // On Linux the encoding is known, so the pieces can be joined and the output compared in full,
  // which also shows that nothing else stands between them.
  if (AppliesHere(Platforms::kLinuxOnly)) {
    EXPECT_EQ(outcome.out, expectedStart + "UTF-8" + expectedEnd);
  }

  const auto json = RunOnFolder("status", {"--json"});
  EXPECT_EQ(json.status, 0);
  Json parsed = Json::parse(json.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << json.out;
  // The one member that depends on the platform is taken out. The rest is compared as a whole, so
  // a key added to or dropped from the JSON form fails here until the expectation is changed with
  // it.
  parsed.erase("encoding");
  // UploadPSR keeps the text as written, "yes", while switchValue is the number the library makes
  // of it, 0. Unlike check's list, problems is a plain count here.
  EXPECT_EQ(parsed, (Json{{"version", 1},
                          {"controlFile", InDir("psrl.ini")},
                          {"UploadPSR", "yes"},
                          {"switchValue", 0},
                          {"reporting", false},
                          {"sessionStore", InDir("plg.dat")},
                          {"storeExists", true},
                          {"storeBytes", SampleStore().size()},
                          {"finishedSessions", 2},
                          {"liveSessions", 1},
                          {"busy", false},
                          {"deliveredRecord",
                           {{"file", InDir("plg.dat.delivered")},
                            {"exists", false},
                            {"readable", true},
                            {"bytes", 0},
                            {"entries", 0},
                            {"oldest", nullptr},
                            {"unreadLines", 0},
                            {"copiesInStore", 0}}},
                          {"changeable", true},
                          {"changeError", nullptr},
                          {"nextReport", "the next report delivers nothing: reporting is off"},
                          {"problems", 1}}));
}

TEST_F(StatusTest, EmptyFolderAndBusyStore) {
  const auto empty = RunOnFolder("status");
  EXPECT_EQ(empty.status, 0);
  // A missing control file means that reporting is on, and a missing store is neither a problem
  // nor an obstacle to changes.
  EXPECT_EQ(empty.out, "reporting:  on (no UploadPSR in '" + InDir("psrl.ini") +
                           "')\n"
                           "sessions:   0 finished, 0 live\n"
                           "store:      '" +
                           InDir("plg.dat") +
                           "' does not exist\n"
                           "delivered:  no record yet ('" +
                           InDir("plg.dat.delivered") +
                           "')\n"
                           "busy:       no\n"
                           "changeable: yes\n"
                           "outlook:    the next report has nothing to deliver\n"
                           "problems:   0\n");

  // Held as a report or writer holds it: status says so after its short wait, shows what
  // it knows without the lock (the switch as the next report reads it), and fails.
  WriteStore(SampleContent());
  // Lives until the end of the test, so the text run and the JSON run both meet the held store.
  StoreLock lock;
  ASSERT_TRUE(lock.LockThreads());
  ASSERT_TRUE(lock.LockStore(ToU16(folder_ / "plg.dat")));
  const auto busy = RunOnFolder("status");
  EXPECT_EQ(busy.status, 1);
  // Compared up to "store:" only, which is enough to show that the switch is still told while the
  // session counts are not.
  EXPECT_EQ(busy.out.substr(0, busy.out.find("store:")),
            "reporting:  on (no UploadPSR in '" + InDir("psrl.ini") +
                "')\n"
                "sessions:   unknown (read under the store's lock)\n");
  EXPECT_NE(busy.out.find("\nbusy:       yes: a report or writer holds the store now\n"),
            std::string::npos)
      << busy.out;
  EXPECT_EQ(busy.err, "psrl: '" + InDir("plg.dat") +
                          "' is busy: another report or writer held it for more than 2 s; "
                          "nothing was changed\n");
  const auto json = RunOnFolder("status", {"--json"});
  EXPECT_EQ(json.status, 1);
  const Json parsed = Json::parse(json.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << json.out;
  EXPECT_EQ(parsed["busy"], true);
  EXPECT_EQ(parsed["reporting"], true);
  // With no key the switch defaults to 1, so switchValue has a number even where UploadPSR is
  // null.
  EXPECT_EQ(parsed["switchValue"], 1);
  EXPECT_TRUE(parsed["UploadPSR"].is_null());  // no key
  // Counts that could not be read are null and not 0, so a caller can tell a busy store from an
  // empty one.
  for (const char* unknown : {"finishedSessions", "liveSessions"}) {
    EXPECT_TRUE(parsed[unknown].is_null()) << unknown;
  }
  EXPECT_EQ(parsed["storeExists"], true);
}

// The record of delivered sessions as status and check show it: how much it holds, the
// copies of delivered sessions that a writer brought back (which the next report removes
// unread), and a record that lost entries or cannot be read, which check counts as a
// problem since copies of what it recorded would be delivered again.
TEST_F(StatusTest, TheRecordOfDeliveredSessions) {
  // damage alters the record after a report has written it. statusLine and checkFinding are
  // searched for as parts of the output, since the text around them holds times and paths.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& record)> damage;
    std::string statusLine;  // after "delivered:  "
    std::string checkFinding;
    int checkStatus;
  };
  const std::string copies =
      "; 3 copies of delivered sessions in the store, which the next report removes without "
      "delivering them";
  // The sample has three sessions, so an intact record tells of 3. Dropping the last byte leaves
  // the last line incomplete: 2 entries still count and 1 line is damaged. The first case expects
  // exit status 0 although check lists the copies, so copies alone are no problem; a damaged or
  // unreadable record gives 1.
  const std::vector<Case> cases = {
      {"whole", [](const std::filesystem::path&) {}, "3 sessions recorded since", "copy: [", 0},
      {"cut short",
       [](const std::filesystem::path& record) {
         std::string bytes = ReadFileBytes(record);
         bytes.pop_back();
         WriteFileBytes(record, bytes);
       },
       "2 sessions recorded since", "record-damaged: 1 line of", 1},
      {"a folder in its place",
       [](const std::filesystem::path& record) {
         std::filesystem::remove(record);
         std::filesystem::create_directory(record);
       },
       "'" + InDir("plg.dat.delivered") + "' cannot be read", "record-unreadable: ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStore(SampleContent());
    // Taken before the report, which removes what it delivers. Writing these bytes back afterwards
    // plays a writer that saves its old view of the store.
    const std::string delivered = Store();
    ASSERT_EQ(RunOnFolder("report").status, 0);
    // Has to follow the report, since it is the report that creates the record.
    c.damage(folder_ / "plg.dat.delivered");
    WriteStoreBytes(delivered);  // a stale copy, written back

    const auto status = RunOnFolder("status");
    EXPECT_EQ(status.status, 0);
    const size_t line = status.out.find("delivered:  " + c.statusLine);
    EXPECT_NE(line, std::string::npos) << status.out;
    const auto check = RunOnFolder("check");
    EXPECT_EQ(check.status, c.checkStatus) << check.out;
    EXPECT_NE(check.out.find(c.checkFinding), std::string::npos) << check.out;
    // Each round needs a fresh record: a kept one would already hold the next round's three
    // sessions, and they would count as copies from the start. remove_all handles both the file
    // and the folder put in its place.
    std::filesystem::remove_all(folder_ / "plg.dat.delivered");
  }
  // The copies go with the next report, unread.
  WriteStore(SampleContent());
  const std::string delivered = Store();
  ASSERT_EQ(RunOnFolder("report").status, 0);
  WriteStoreBytes(delivered);
  EXPECT_NE(RunOnFolder("status").out.find(copies), std::string::npos);
  const auto report = RunOnFolder("report");
  // Nothing on standard output means that no session was delivered a second time; the removal is
  // told on standard error.
  EXPECT_EQ(report.out, "");
  EXPECT_NE(report.err.find("; 3 copies of delivered sessions removed without delivering them"),
            std::string::npos)
      << report.err;
  ExpectStore({});
  EXPECT_EQ(RunOnFolder("check").out.find("copy:"), std::string::npos);
}

// Every command that reads the folder's files through the library, or sets the switch,
// takes the store's lock: while another process holds it, each says so on standard error
// after a short wait, changes nothing and fails.
TEST_F(ToolTest, CommandsThatReadTheStoreSayWhenItIsBusy) {
  WriteStore(SampleContent());
  WriteControl("[Ctrl]\r\nUploadPSR=1\r\n");
  // Kept as raw bytes, so that the comparison at the end also notices a rewrite that changes only
  // the form of the file.
  const std::string storeBefore = ReadFileBytes(folder_ / "plg.dat");
  StoreLock lock;
  ASSERT_TRUE(lock.LockThreads());
  ASSERT_TRUE(lock.LockStore(ToU16(folder_ / "plg.dat")));
  const std::string busy = "psrl: '" + InDir("plg.dat") +
                           "' is busy: another report or writer held it for more than 2 s; "
                           "nothing was changed\n";
  // Covers reading in both output forms, and the switch both read and set. "switch off" is the one
  // that would alter a file if it ignored the lock.
  const std::vector<std::vector<std::string>> commands = {
      {"sessions"}, {"sessions", "--json"}, {"switch"}, {"switch", "off"}};
  for (const auto& command : commands) {
    // The command lands at index 2, behind -C and the folder, and the trace below relies on that.
    std::vector<std::string> arguments = {"-C", Dir()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    SCOPED_TRACE(arguments[2] + (command.size() > 1 ? " " + command[1] : ""));
    const auto outcome = RunTool(arguments);
    EXPECT_EQ(outcome.status, 1);
    // These commands print no partial result, unlike status, which still shows what it can learn
    // without the lock.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, busy);
  }
  // Still 1, so the refused "switch off" left the control file as it was.
  EXPECT_EQ(ReadFileBytes(folder_ / "psrl.ini"), "[Ctrl]\r\nUploadPSR=1\r\n");
  EXPECT_EQ(ReadFileBytes(folder_ / "plg.dat"), storeBefore);
}

// The folder before the command, as git's -C, in each of its spellings; a relative
// --dir after the command is taken inside it.
TEST_F(ToolTest, FolderBeforeTheCommand) {
  std::filesystem::create_directory(folder_ / "inner");
  // Qualified because the fixture's own WriteStore, which takes just the content, hides this
  // function inside the test. The two folders get different stores, so the output shows which one
  // was read.
  psrl::testing::WriteStore(folder_ / "inner" / "plg.dat", SampleContent());
  WriteStore(ChessContent());
  // The last spelling enters "inner" and comes back with "..", so it reaches the outer store only
  // if --dir is resolved inside the folder given by -C. Dry runs leave the sessions in place,
  // which lets each spelling expect the same line.
  const std::vector<std::vector<std::string>> spellings = {
      {"-C", Dir(), "report", "--dry-run"},
      {"--dir", Dir(), "report", "--dry-run"},
      {"--dir=" + Dir(), "report", "--dry-run"},
      {"-C" + Dir(), "report", "--dry-run"},
      {"-C", Dir() + kSeparator + "inner", "report", "--dry-run", "--dir", ".."},
  };
  for (const auto& arguments : spellings) {
    SCOPED_TRACE(arguments[0]);
    const auto outcome = RunTool(arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, kChessLine);
  }
  // The opposite direction: "inner" is found inside the -C folder, and its sample store gives two
  // lines where the outer one gives one.
  const auto inner = RunTool({"-C", Dir(), "report", "--dry-run", "--dir", "inner"});
  EXPECT_EQ(inner.out, kChessLine + kRacerLine);
  const auto sessions = RunTool({"-C", Dir(), "sessions", "--json"});
  EXPECT_EQ(sessions.status, 0);
  EXPECT_EQ(Json::parse(sessions.out, nullptr, false)["sessionStore"], InDir("plg.dat"))
      << sessions.out;
  // After all these runs the outer store still holds its session, so none of the dry runs
  // delivered anything from it.
  ExpectStore(ChessContent());
}

}  // namespace
}  // namespace psrl::testing
