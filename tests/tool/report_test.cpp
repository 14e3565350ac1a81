// psrl report: the lines on standard output byte for byte, the summary on standard
// error, and what stays in the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform_cases.h"
#include "support/temp_folder.h"
#include "tool/tool_fixture.h"

namespace psrl::testing {
namespace {

// Runs psrl report on a folder's store and compares standard output, standard error, the exit
// status and the store left behind. The table test writes the three-session sample anew for each
// case, runs the command with that case's arguments and checks the store against one of three end
// states. The other tests cover two reports in a row, odd store bytes, the control file's switch,
// a missing store and delivery to a file. Byte counts in the expected summaries are computed from
// the fixture's two lines, while the session counts are written out.
std::string Size(const std::string& bytes) { return std::to_string(bytes.size()); }

// The store after a case, in terms of the sample: all three sessions, none, or S3 alone once the
// two Chess sessions S1 and S2 are gone.
enum class StoreAfter { kUnchanged, kEmpty, kRacerOnly };

struct ReportCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string out;
  std::string summary;  // standard error without "psrl: " and the newline
  // A dry run expects its lines in out and yet kUnchanged here.
  StoreAfter store;
};

class ReportTest : public ToolTest {};

TEST_F(ReportTest, LinesSummaryAndStore) {
  const std::string both = kChessLine + kRacerLine;
  // A line takes one byte more room than its length: the Chess line has 42 bytes, so 43 admit it
  // and leave nothing for the 46-byte Racer line. The bytes still needed count the same way: 47
  // for Racer alone, 42 + 46 + 2 = 90 for both.
  const std::string chessOnlyRoom = std::to_string(kChessLine.size() + 1);
  // In code page 1252 é is the single byte E9 instead of UTF-8's C3 A9, so this line has 45 bytes
  // and that case's total is 87, not 88.
  const std::string racerLine1252 = "0;Caf\xE9 Racer;racer.exe;C:\\R\\;T3;60;60;1;1;0\r\n";
  // In the default user case, 9 replaces only Racer's user 0; Chess keeps user 5, and the total
  // stays 88 because one digit replaces another.
  const std::vector<ReportCase> cases = {
      {"room for every line by default",
       {},
       both,
       "2 lines delivered (" + Size(both) +
           " bytes), 0 bytes still needed; 3 sessions removed, 0 left, 0 live sessions skipped",
       StoreAfter::kEmpty},
      {"room for the first line only",
       {"--buffer-size", chessOnlyRoom},
       kChessLine,
       "1 line delivered (" + Size(kChessLine) + " bytes), " +
           std::to_string(kRacerLine.size() + 1) +
           " bytes still needed; 2 sessions removed, 1 left, 0 live sessions skipped",
       StoreAfter::kRacerOnly},
      {"no room",
       {"--buffer-size", "0"},
       "",
       "0 lines delivered (0 bytes), " + std::to_string(both.size() + 2) +
           " bytes still needed; 0 sessions removed, 3 left, 0 live sessions skipped",
       StoreAfter::kUnchanged},
      {"dry run",
       {"--dry-run"},
       both,
       "dry run: 2 lines delivered (" + Size(both) +
           " bytes), 0 bytes still needed; 3 sessions would be removed, 0 left, 0 live "
           "sessions skipped; nothing changed",
       StoreAfter::kUnchanged},
      {"dry run with room for the first line",
       {"--dry-run", "--buffer-size", chessOnlyRoom},
       kChessLine,
       "dry run: 1 line delivered (" + Size(kChessLine) + " bytes), " +
           std::to_string(kRacerLine.size() + 1) +
           " bytes still needed; 2 sessions would be removed, 1 left, 0 live sessions skipped; "
           "nothing changed",
       StoreAfter::kUnchanged},
      {"default user",
       {"--default-user", "9"},
       kChessLine + "9" + kRacerLine.substr(1),
       "2 lines delivered (" + Size(both) +
           " bytes), 0 bytes still needed; 3 sessions removed, 0 left, 0 live sessions skipped",
       StoreAfter::kEmpty},
      {"code page 1252",
       {"--code-page", "1252"},
       kChessLine + racerLine1252,
       "2 lines delivered (" + Size(kChessLine + racerLine1252) +
           " bytes), 0 bytes still needed; 3 sessions removed, 0 left, 0 live sessions skipped",
       StoreAfter::kEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, since a case that empties the store would leave the next one
    // nothing to report.
    WriteStore(SampleContent());
    const ToolOutcome outcome = RunOnFolder("report", c.arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "psrl: " + c.summary + "\n");
    switch (c.store) {
      case StoreAfter::kUnchanged:
        ExpectStore(SampleContent());
        break;
      case StoreAfter::kEmpty:
        ExpectStore({});
        break;
      case StoreAfter::kRacerOnly:
        ExpectStore(RacerContent());
        break;
    }
  }
}

TEST_F(ReportTest, SecondReportDeliversWhatStayed) {
  WriteStore(SampleContent());
  const auto first =
      RunOnFolder("report", {"--buffer-size", std::to_string(kChessLine.size() + 1)});
  // Stops here on a mismatch, as the second report's expectations depend on the first having
  // delivered Chess alone.
  ASSERT_EQ(first.out, kChessLine);
  const auto second = RunOnFolder("report");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, kRacerLine);
  ExpectStore({});
}

TEST_F(ReportTest, DryRunKeepsEveryByteOfAnUnusualStore) {
  // A BOM, a comment, mixed line ends, blanks and a last line without its end.
  const std::string store = "\xEF\xBB\xBF; recorded sessions\n\n" + ChessSections() + "\n  \r" +
                            RacerSection() + "Extra = x";
  WriteStoreBytes(store);
  const auto outcome = RunOnFolder("report", {"--dry-run"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, kChessLine + kRacerLine);
  // Compares raw bytes, because a StoreContent has no place for the BOM, the comment or the blank
  // lines.
  EXPECT_EQ(Store(), store);
}

TEST_F(ReportTest, SwitchedOffReportsNothing) {
  WriteStore(SampleContent());
  WriteControl("; 0 switches reporting off\r\n[Ctrl]\r\nUploadPSR=0\r\n");
  const auto outcome = RunOnFolder("report");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "psrl: reporting is switched off (UploadPSR=0 in '" + InDir("psrl.ini") +
                             "'); nothing reported\n");
  ExpectStore(SampleContent());
}

// No store is written first; the command still succeeds and gives the usual summary, with zeros,
// after the notice.
TEST_F(ReportTest, MissingStoreIsAnEmptyReport) {
  const auto outcome = RunOnFolder("report");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "psrl: '" + InDir("plg.dat") +
                             "' does not exist: the store has no sessions\n"
                             "psrl: 0 lines delivered (0 bytes), 0 bytes still needed; 0 "
                             "sessions removed, 0 left, 0 live sessions skipped\n");
}

// The lines go to a safe place before their sessions leave the store: a file, whole on
// disk; when it cannot be written, nothing is removed and the command says so.
TEST_F(ReportTest, OutputFileIsWrittenBeforeTheSessionsAreRemoved) {
  const std::string both = kChessLine + kRacerLine;
  WriteStore(SampleContent());
  const std::string file = InDir("report.txt");
  const auto delivered = RunOnFolder("report", {"--output", file});
  EXPECT_EQ(delivered.status, 0) << delivered.err;
  EXPECT_EQ(delivered.out, "");
  EXPECT_EQ(ReadFileBytes(file), both);
  ExpectStore({});

  // The first report emptied the store, so it is filled again for the failing one.
  WriteStore(SampleContent());
  // The folder "missing" is never created, so no file can be made in it.
  const std::string unreachable = InDir("missing") + kSeparator + "report.txt";
  const auto failed = RunOnFolder("report", {"--output", unreachable});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("nothing was removed from '" + InDir("plg.dat") + "'"),
            std::string::npos)
      << failed.err;
  ExpectStore(SampleContent());
}

}  // namespace
}  // namespace psrl::testing
