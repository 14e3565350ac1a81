// What psrl tells its user when it cannot do what was asked: one plain line, exit status
// 2 for a malformed command line and 1 for a failure while running, and nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/platform_cases.h"
#include "support/temp_folder.h"
#include "tool/tool_fixture.h"

namespace psrl::testing {
namespace {

// Runs the tool with command lines it has to refuse and with commands that cannot start, then
// compares exit status, both output streams and the session store with what is expected. Most
// tests hand a table of ErrorCase rows to ErrorsTest::Check, which replaces "DIR" by the real
// folder, writes a fresh store, runs the tool and compares. Tests whose message is fixed only in
// part run the tool themselves and search its output. The last two tests are the counterpart: help
// that was asked for exits 0 and goes to standard output.
struct ErrorCase {
  std::vector<std::string> arguments;  // "DIR" stands for the test's folder
  int status;
  std::string message;  // standard error; "DIR" as above
  // A Windows command line is UTF-16 text: it cannot carry bytes that are not UTF-8.
  Platforms platforms = Platforms::kAll;
};

// Works from left to right and goes on searching behind the inserted text. So a folder path that
// itself contains "DIR" is not replaced again, which would never end. The text searched for must
// not be empty: it would be found at every position and the loop would not stop.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// What follows a malformed command line that CLI11 finds.
const std::string kHint = "\nRun 'psrl help' or 'psrl help COMMAND'.";
// Compared as part of whole messages, so the order and the "and" before the last name count too.
const std::string kCommands = "check, status, report, sessions, switch, add, hold and help";

// Adds the table runner to the common tool fixture. Cases share the test's folder, so whatever a
// test creates there stays for its later cases.
class ErrorsTest : public ToolTest {
 protected:
  // Can be called more than once in a test, as Folders does to add files between two tables.
  void Check(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
      // Skipped before anything is run, because the arguments of such a row may not even be
      // expressible on the other platform.
      if (!AppliesHere(c.platforms)) {
        continue;
      }
      std::vector<std::string> arguments;
      // Collects the arguments as the table writes them, with "DIR" unexpanded, so that a failure
      // can be matched to its row.
      std::string shown;
      for (const auto& argument : c.arguments) {
        arguments.push_back(Replace(argument, "DIR", Dir()));
        shown += argument + " ";
      }
      SCOPED_TRACE(shown);
      // Written anew for each row: a command that wrongly changed the store fails its own row and
      // does not disturb the next.
      WriteStore(SampleContent());
      const auto outcome = RunTool(arguments);
      EXPECT_EQ(outcome.status, c.status);
      // Equality rather than a search: a second line, a warning or a missing line end fails the
      // row as well.
      EXPECT_EQ(outcome.err, Replace(c.message, "DIR", Dir()) + "\n");
      EXPECT_EQ(outcome.out, "");
      ExpectStore(SampleContent());
    }
  }
};

// A bad folder is a failure while running and gives 1, but a name that is not UTF-8 is already
// wrong on the command line and gives 2. The byte FF occurs nowhere in valid UTF-8.
TEST_F(ErrorsTest, Folders) {
  // "DIR/plg.dat" is the store that Check has just written, so that path exists and only its kind
  // is wrong.
  Check({
      {{"report", "--dir", "DIR/missing"},
       1,
       "psrl: cannot read folder 'DIR/missing': No such file or directory"},
      {{"sessions", "--dir", "DIR/plg.dat"}, 1, "psrl: 'DIR/plg.dat' is not a folder"},
      {{"switch", "--dir", "DIR/missing", "off"},
       1,
       "psrl: cannot read folder 'DIR/missing': No such file or directory"},
      {{"add", "--dir", "DIR/missing", "S", "A=1"},
       1,
       "psrl: cannot read folder 'DIR/missing': No such file or directory"},
      {{"report", "--dir", "DIR/\xFF"},
       2,
       "psrl: folder name 'DIR/\xFF' is not valid UTF-8",
       Platforms::kLinuxOnly},
  });
  std::filesystem::create_directory(folder_ / "inner");
  // A folder in the place of the store file: the name exists, yet there is no file to read or
  // write.
  std::filesystem::create_directory(folder_ / "inner" / "plg.dat");
  // A store that links into a missing folder passes every check and still cannot be
  // written: only reading the session back tells. (Windows lets only administrators
  // make symbolic links.)
  std::filesystem::create_directory(folder_ / "dangling");
  if (AppliesHere(Platforms::kLinuxOnly)) {
    // The target's folder "missing" is never created, so the link is there but leads nowhere. The
    // row that uses it is limited to the same platform as this block.
    std::filesystem::create_symlink(folder_ / "missing" / "plg.dat",
                                    folder_ / "dangling" / "plg.dat");
  }
  // The folder appears in the messages with the slash it was given with, while the tool joins
  // "plg.dat" to it with kSeparator.
  Check({
      {{"add", "--dir", "DIR/dangling", "S", "A=1"},
       1,
       "psrl: cannot write session 'S' to 'DIR/dangling" + kSeparator + "plg.dat'",
       Platforms::kLinuxOnly},
      {{"report", "--dir", "DIR/inner"},
       1,
       "psrl: 'DIR/inner" + kSeparator + "plg.dat' is not a file"},
      {{"add", "--dir", "DIR/inner", "S", "A=1"},
       1,
       "psrl: 'DIR/inner" + kSeparator + "plg.dat' is not a file"},
  });
}

// A number says whether it is no whole number or one out of range, and what is accepted.
TEST_F(ErrorsTest, Numbers) {
  // The buffer size takes the non-negative half of the signed 32-bit range and the user number
  // takes all of it.
  const std::string bufferRange = " from 0 to 2147483647";
  const std::string userRange = " from -2147483648 to 2147483647";
  const std::string notWhole = " is not a whole number: give one";
  const std::string outOfRange = " is out of range: give a whole number";
  // The rows separate the two complaints. 2147483648 is one above the limit, and the long row of
  // nines overflows 64 bits too but still counts as a whole number, as does -1. "12k" is not
  // accepted for its leading 12, and empty text is no number.
  Check({
      {{"report", "--dir", "DIR", "--buffer-size", "abc"},
       2,
       "psrl: --buffer-size: 'abc'" + notWhole + bufferRange},
      {{"report", "--dir", "DIR", "--buffer-size", "2147483648"},
       2,
       "psrl: --buffer-size: '2147483648'" + outOfRange + bufferRange},
      {{"report", "--dir", "DIR", "--buffer-size", "99999999999999999999999"},
       2,
       "psrl: --buffer-size: '99999999999999999999999'" + outOfRange + bufferRange},
      {{"report", "--dir", "DIR", "--buffer-size", "-1"},
       2,
       "psrl: --buffer-size: '-1'" + outOfRange + bufferRange},
      {{"report", "--dir", "DIR", "--buffer-size", "12k"},
       2,
       "psrl: --buffer-size: '12k'" + notWhole + bufferRange},
      {{"report", "--dir", "DIR", "--buffer-size", ""},
       2,
       "psrl: --buffer-size: ''" + notWhole + bufferRange},
      {{"report", "--dir", "DIR", "--default-user", "x"},
       2,
       "psrl: --default-user: 'x'" + notWhole + userRange},
      {{"sessions", "--dir", "DIR", "--default-user", "-2147483649"},
       2,
       "psrl: --default-user: '-2147483649'" + outOfRange + userRange},
  });
  // A sign is part of a whole number.
  WriteStore(SampleContent());
  // Without --dry-run the sessions would be reported; here only the acceptance of "+7" matters.
  EXPECT_EQ(RunOnFolder("report", {"--dry-run", "--default-user", "+7"}).status, 0);
}

// An unknown code page names those that are supported, which differ by platform; 1252
// and 65001 are among them everywhere.
TEST_F(ErrorsTest, CodePages) {
  // "4242" is a number that names no supported page. "utf8" and "-1" do not count as numbers at
  // all: a sign is refused here, unlike in --default-user.
  for (const std::string codePage : {"4242", "utf8", "-1"}) {
    SCOPED_TRACE(codePage);
    WriteStore(SampleContent());
    const auto outcome = RunOnFolder("report", {"--code-page", codePage});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    const std::string start =
        codePage == "4242"
            ? "psrl: --code-page: unknown code page 4242; supported here: "
            : "psrl: --code-page: '" + codePage + "' is not a code page number; supported here: ";
    // Only the fixed beginning can be compared. A message shorter than it simply compares unequal.
    EXPECT_EQ(outcome.err.substr(0, start.size()), start) << outcome.err;
    // The blanks and commas belong to the searched text, so that 65001 is not found inside a
    // longer number. Code page 1252 is covered by the range 1250-1258.
    for (const std::string supported : {"0, 1 and 3", " 1250-1258,", " 65001 "}) {
      EXPECT_NE(outcome.err.find(supported), std::string::npos) << outcome.err;
    }
    ExpectStore(SampleContent());
  }
}

// Names and keys are checked before anything is written or started. A lone carriage return counts
// as a line break. "A=1" and "a=2" clash because keys are compared without regard to case, and the
// message quotes the second spelling. The rows for hold show that its names follow the same rules
// and are refused before the command is tried.
TEST_F(ErrorsTest, SessionNamesAndKeys) {
  Check({
      {{"add", "--dir", "DIR", "", "A=1"}, 2, "psrl: session name '' is empty"},
      {{"add", "--dir", "DIR", "a]b", "A=1"}, 2, "psrl: session name 'a]b' contains ']'"},
      {{"add", "--dir", "DIR", "a\nb", "A=1"},
       2,
       "psrl: session name 'a\nb' contains a line break"},
      {{"add", "--dir", "DIR", "[S", "A=1"}, 2, "psrl: session name '[S' starts with '['"},
      {{"add", "--dir", "DIR", ";S", "A=1"}, 2, "psrl: session name ';S' starts with ';'"},
      {{"add", "--dir", "DIR", " S", "A=1"},
       2,
       "psrl: session name ' S' starts or ends with a blank"},
      {{"add", "--dir", "DIR", "S", "A"}, 2, "psrl: KEY=VALUE 'A': has no '='"},
      {{"add", "--dir", "DIR", "S", "=1"}, 2, "psrl: KEY=VALUE '=1': the key is empty"},
      {{"add", "--dir", "DIR", "S", "[A=1"}, 2, "psrl: KEY=VALUE '[A=1': the key starts with '['"},
      {{"add", "--dir", "DIR", "S", "A=1\r\n[T]"},
       2,
       "psrl: KEY=VALUE 'A=1\r\n[T]': contains a line break"},
      {{"add", "--dir", "DIR", "S", "A\r=1"}, 2, "psrl: KEY=VALUE 'A\r=1': contains a line break"},
      {{"add", "--dir", "DIR", "S", "A=1", "a=2"}, 2, "psrl: key 'a' is given twice"},
      {{"add", "--dir", "DIR", "S", "A=\xC3"},
       2,
       "psrl: value '\xC3' is not valid UTF-8",
       Platforms::kLinuxOnly},
      {{"hold", "S]", "--", "true"}, 2, "psrl: session name 'S]' contains ']'"},
      {{"hold", "S", "S", "--", "true"}, 2, "psrl: session name 'S' is given twice"},
  });
}

// Messages that end in kHint come from the parser, the others from psrl's own checks. A global
// option such as -C does not count as a command, and what follows "--" is not taken for the
// missing NAME of hold.
TEST_F(ErrorsTest, CommandLines) {
  Check({
      {{}, 2, "psrl: no command given; the commands are " + kCommands},
      {{"-C", "DIR"}, 2, "psrl: no command given; the commands are " + kCommands},
      {{"export"}, 2, "psrl: unknown command 'export'; the commands are " + kCommands},
      {{"-C", "DIR", "export"}, 2, "psrl: unknown command 'export'; the commands are " + kCommands},
      {{"help", "export"},
       2,
       "psrl: help: unknown command 'export'; the commands are " + kCommands},
      {{"switch", "--dir", "DIR", "maybe"},
       2,
       "psrl: switch: 'maybe' is neither on nor off (in any case)"},
      {{"switch", "--dir", "DIR", "on", "off"},
       2,
       "psrl: The following argument was not expected: off" + kHint},
      {{"add", "--dir", "DIR", "--json", "S", "A=1"},
       2,
       "psrl: The following argument was not expected: --json" + kHint},
      {{"report", "--dir", "DIR", "--verbose"},
       2,
       "psrl: The following argument was not expected: --verbose" + kHint},
      {{"check", "--dir", "DIR", "--fix"},
       2,
       "psrl: The following argument was not expected: --fix" + kHint},
      {{"add", "--dir", "DIR", "S"},
       2,
       "psrl: add: no KEY=VALUE given; e.g. psrl add S UserID=7 GameName=Chess GamingTime=300"},
      {{"hold", "--", "true"}, 2, "psrl: NAME is required" + kHint},
  });
}

// A command that cannot start gives the statuses that shells and env give: 127 when it
// is not found, 126 when it is found but cannot be run. The reason is the system's own
// text.
TEST_F(ErrorsTest, CommandThatCannotStart) {
  // Not an ErrorCase, because Check demands the whole of standard error and an unchanged store,
  // while here only the part about the failed start is fixed.
  struct Case {
    std::string command;
    int status;
    std::string reason;  // on Linux
  };
  // A command with a slash is tried as a path, a bare name is searched for. The bare name carries
  // the name of the test's folder, so that an installed command of that name is unlikely.
  std::vector<Case> cases = {
      {Dir() + "/no-such-command", 127, "No such file or directory"},
      {"no-such-command-" + folder_.path().filename().string(), 127, "No such file or directory"},
  };
  if (AppliesHere(Platforms::kLinuxOnly)) {
    // A file without permission to run it.
    WriteFileBytes(folder_ / "not-executable", "#!/bin/sh\n");
    // This file is found, which makes the difference between 126 and 127.
    cases.push_back({Dir() + "/not-executable", 126, "Permission denied"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto outcome = RunTool({"hold", Name("S"), "--", c.command});
    EXPECT_EQ(outcome.status, c.status);
    const std::string failure = "psrl: cannot run '" + c.command + "': ";
    // Searched for, since hold may write other lines to standard error as well.
    EXPECT_NE(outcome.err.find(failure), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.back(), '\n');
    if (AppliesHere(Platforms::kLinuxOnly)) {
      // The line end belongs to the searched text: nothing may follow the reason on its line.
      EXPECT_NE(outcome.err.find(failure + c.reason + "\n"), std::string::npos) << outcome.err;
    }
  }
}

TEST_F(ErrorsTest, HelpIsNoError) {
  for (const std::string command :
       {"check", "status", "report", "sessions", "switch", "add", "hold", "help"}) {
    SCOPED_TRACE(command);
    // The vector type is spelled out because auto cannot deduce an element type from nested
    // braces.
    for (const auto& arguments :
         {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command}}) {
      const auto outcome = RunTool(arguments);
      EXPECT_EQ(outcome.status, 0);
      // Naming the command proves that its own help is shown and not the general one.
      EXPECT_NE(outcome.out.find("Usage: psrl " + command), std::string::npos) << outcome.out;
      EXPECT_EQ(outcome.err, "");
    }
  }
  // What a user of hold must know: whom a hold reaches, and the statuses of a command
  // that cannot start.
  const std::string hold = RunTool({"help", "hold"}).out;
  // Only key words are searched for, so the help can be reworded freely.
  for (const std::string part : {"machine-wide", "126", "127"}) {
    EXPECT_NE(hold.find(part), std::string::npos) << part << " in:\n" << hold;
  }
}

TEST_F(ErrorsTest, HelpNamesTheExitStatuses) {
  for (const auto& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"}}) {
    const auto outcome = RunTool(arguments);
    EXPECT_EQ(outcome.status, 0);
    // The leading line end and two blanks tie an entry to the start of its line. The entry for
    // status 2 also ends in a line end and so fixes the whole line, while the others leave the
    // rest open.
    for (const std::string line :
         {"Exit status:\n", "\n  0  done", "\n  1  the command could not do its job",
          "\n  2  the command line is malformed\n", "\n  3  switch", "Usage: psrl [OPTIONS]",
          "\n  check ", "\n  status ", "\"version\""}) {
      EXPECT_NE(outcome.out.find(line), std::string::npos) << line << " in:\n" << outcome.out;
    }
  }
}

}  // namespace
}  // namespace psrl::testing
