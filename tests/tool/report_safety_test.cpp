// What psrl report may write to and when: --output never replaces a file it must not and
// keeps what it replaces as it was; no line goes out while the store cannot be changed;
// and the commands that only read leave the folder as it was, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/platform_cases.h"
#include "support/store_file.h"
#include "tool/tool_fixture.h"

namespace psrl::testing {
namespace {

namespace fs = std::filesystem;

// Every entry of a folder: name -> bytes (a folder's name -> "<folder>").
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    entries[entry.path().filename().string()] =
        entry.is_directory() ? "<folder>" : ReadFileBytes(entry.path());
  }
  return entries;
}

class ReportSafetyTest : public ToolTest {
 protected:
  std::string Lines() const { return kChessLine + kRacerLine; }
};

// Each target of --output: what it holds afterwards, whether the sessions left the
// store, and what the command says.
TEST_F(ReportSafetyTest, OutputTargets) {
  struct Case {
    std::string what;
    // Makes the target in the folder and returns the --output argument; empty: the case
    // does not apply on this system.
    std::function<std::string()> make;
    int status;
    std::string says;  // a part of standard error when the report fails
    // Checks the target afterwards.
    std::function<void()> check;
  };
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directory(elsewhere);
  const std::vector<Case> cases = {
      {"a new file", [&] { return InDir("new.txt"); }, 0, "",
       [&] { EXPECT_EQ(ReadFileBytes(folder_ / "new.txt"), Lines()); }},
      {"an existing file of mode 0600 keeps its mode",
       [&] {
         WriteFileBytes(folder_ / "private.txt", "old");
         fs::permissions(folder_ / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
         return InDir("private.txt");
       },
       0, "",
       [&] {
         EXPECT_EQ(ReadFileBytes(folder_ / "private.txt"), Lines());
         if (AppliesHere(Platforms::kLinuxOnly)) {
           EXPECT_EQ(fs::status(folder_ / "private.txt").permissions(),
                     fs::perms::owner_read | fs::perms::owner_write);
         }
       }},
      {"a symbolic link: the file it names gets the lines, the link stays",
       [&] {
         WriteFileBytes(elsewhere / "target.txt", "old");
         return MakeFileSymlink(elsewhere / "target.txt", folder_ / "link.txt") ? InDir("link.txt")
                                                                                : "";
       },
       0, "",
       [&] {
         EXPECT_TRUE(fs::is_symlink(folder_ / "link.txt"));
         EXPECT_EQ(ReadFileBytes(elsewhere / "target.txt"), Lines());
       }},
      {"a file this user may not write is left alone",
       [&] {
         WriteFileBytes(folder_ / "read-only.txt", "old");
         return MakeReadOnly(folder_ / "read-only.txt") ? InDir("read-only.txt") : "";
       },
       1, "cannot write",
       [&] {
         EXPECT_EQ(ReadFileBytes(folder_ / "read-only.txt"), "old");
         fs::permissions(folder_ / "read-only.txt", fs::perms::owner_write, fs::perm_options::add);
       }},
      {"a character device is written, not replaced", [&] { return std::string(kNullDevice); }, 0,
       "",
       [&] {
         if (AppliesHere(Platforms::kLinuxOnly)) {
           EXPECT_TRUE(fs::is_character_file(kNullDevice));
         }
       }},
      {"a device that refuses the bytes: nothing removed",
       [&] { return AppliesHere(Platforms::kLinuxOnly) ? "/dev/full" : ""; }, 1,
       "No space left on device; nothing was removed",
       [&] { EXPECT_TRUE(fs::is_character_file("/dev/full")); }},
      {"a folder", [&] { return Dir(); }, 1, "it is a folder", [] {}},
      {"the store itself", [&] { return InDir("plg.dat"); }, 1, "it is the library's own file",
       [] {}},
      {"a link to the store",
       [&] {
         return MakeFileSymlink(folder_ / "plg.dat", elsewhere / "store-link")
                    ? (elsewhere / "store-link").string()
                    : "";
       },
       1, "it is the library's own file", [] {}},
      {"psrl.ini", [&] { return InDir("psrl.ini"); }, 1, "it is the library's own file", [] {}},
      {"the record of delivered sections", [&] { return InDir("plg.dat.delivered"); }, 1,
       "it is the library's own file",
       [&] { EXPECT_FALSE(fs::exists(folder_ / "plg.dat.delivered")); }},
      {"a temporary file of the store's", [&] { return InDir(".plg.dat.0123456789abcdef.tmp"); }, 1,
       "it is the library's own file", [] {}},
  };
  WriteControl("[Ctrl]\r\nUploadPSR=1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = c.make();
    if (output.empty()) {
      continue;
    }
    WriteStore(SampleContent());
    const std::string control = ReadFileBytes(folder_ / "psrl.ini");
    const auto outcome = RunOnFolder("report", {"--output", output});
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    if (c.status == 0) {
      ExpectStore({});
    } else {
      ExpectStore(SampleContent());
      EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(ReadFileBytes(folder_ / "psrl.ini"), control);
    c.check();
  }
}

// A FIFO is written as it is, with a reader on its other end.
TEST_F(ReportSafetyTest, OutputToAFifo) {
  const fs::path fifo = folder_ / "fifo";
  if (!MakeFifo(fifo)) {
    GTEST_SKIP() << "no FIFOs here";
  }
  WriteStore(SampleContent());
  std::string read;
  std::thread reader([&] {
    std::ifstream stream(fifo, std::ios::binary);
    read.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  });
  const auto outcome = RunOnFolder("report", {"--output", fifo.string()});
  reader.join();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(read, Lines());
  EXPECT_TRUE(fs::is_fifo(fifo));
  ExpectStore({});
}

// A relative --output is taken inside the folder of -C, as if psrl had started there.
TEST_F(ReportSafetyTest, RelativeOutputFollowsTheFolderBeforeTheCommand) {
  WriteStore(SampleContent());
  const auto outcome = RunTool({"-C", Dir(), "report", "--output", "lines.txt"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFileBytes(folder_ / "lines.txt"), Lines());
}

// A store that cannot be changed: whatever the lines' way out, none goes out, nothing is
// removed, and the command says why and fails; a dry run predicts exactly that. Permission
// bits do not bind root: CI runs this again as an unprivileged user.
TEST_F(ReportSafetyTest, NoLineGoesOutWhileTheStoreCannotBeChanged) {
  WriteStore(SampleContent());
  const fs::path store = folder_ / "plg.dat";
  if (!MakeReadOnly(store)) {
    GTEST_SKIP() << "permission bits do not bind this user (root)";
  }
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"standard output", {}, "no line was delivered and nothing was removed"},
      {"--output", {"--output", InDir("out.txt")}, "no line was delivered and nothing was removed"},
      {"--dry-run", {"--dry-run"}, "a report would deliver nothing and remove nothing now"},
  };
  const auto before = Snapshot(folder_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = RunOnFolder("report", c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("'" + InDir("plg.dat") + "' cannot be changed ("), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    EXPECT_EQ(Snapshot(folder_.path()), before);
  }
  // status and check say what the next report will do.
  const auto status = RunOnFolder("status");
  EXPECT_NE(status.out.find("\nchangeable: no ("), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("the next report delivers nothing and removes nothing"),
            std::string::npos)
      << status.out;
  const auto check = RunOnFolder("check");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find(InDir("plg.dat") + ": unchangeable: the store cannot be changed ("),
            std::string::npos)
      << check.out;

  // Once it can be changed, every session comes out once.
  fs::permissions(store, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(RunOnFolder("report").out, Lines());
  EXPECT_EQ(RunOnFolder("report").out, "");
}

// An --output in a folder where no new file can be made: nothing removed.
TEST_F(ReportSafetyTest, OutputInAReadOnlyFolder) {
  WriteStore(SampleContent());
  const fs::path locked = folder_ / "locked";
  fs::create_directory(locked);
  WriteFileBytes(locked / "out.txt", "old");
  if (!MakeReadOnly(locked) || AppliesHere(Platforms::kWindowsOnly)) {
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
    GTEST_SKIP() << "permission bits do not bind this user, or a folder here";
  }
  const auto outcome = RunOnFolder("report", {"--output", (locked / "out.txt").string()});
  fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("no new file can be made beside it"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(ReadFileBytes(locked / "out.txt"), "old");
  ExpectStore(SampleContent());
}

// The commands that read leave every byte of the folder as it was, the temporary file
// that a stopped change left included; a report, which changes the store, tidies it.
TEST_F(ReportSafetyTest, ReadingCommandsChangeNothing) {
  WriteStore(SampleContent());
  WriteControl("[Ctrl]\r\nUploadPSR=1\r\n");
  WriteFileBytes(folder_ / ".plg.dat.0123456789abcdef.tmp", "[left]\r\nby=a kill\r\n");
  const auto before = Snapshot(folder_.path());
  const std::vector<std::vector<std::string>> commands = {
      {"check"},
      {"check", "--json"},
      {"status"},
      {"status", "--json"},
      {"sessions"},
      {"switch"},
      {"report", "--dry-run"},
      {"report", "--dry-run", "--json"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    std::vector<std::string> more(command.begin() + 1, command.end());
    RunOnFolder(command[0], more);
    EXPECT_EQ(Snapshot(folder_.path()), before);
  }
  EXPECT_EQ(RunOnFolder("report").status, 0);
  EXPECT_FALSE(fs::exists(folder_ / ".plg.dat.0123456789abcdef.tmp"));
}

}  // namespace
}  // namespace psrl::testing
