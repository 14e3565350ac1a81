// Copies of delivered sessions that come back: a writer that takes no lock of ours (the
// profile functions, from a copy they keep) writes the store as it was before a report
// removed its sessions. Every later report, whatever ran in between and however long after
// (within the record's bounds), leaves those copies out and removes them; what the writer
// added or changed is delivered. A record that is damaged or cannot be written only
// forgets: no session is ever lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "profile_engine/deletion_record.h"
#include "support/report_in_folder.h"

namespace psrl::testing {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = int64_t{24} * 60 * 60;

StoreSection Changed(StoreSection section) {
  section.keys.emplace_back("ErrorCode", "3");
  return section;
}

TEST(DeliveredCopiesTest, ACopyOfADeliveredSessionIsNeverDeliveredAgain) {
  const StoreSection first = SessionAt("S1", "/a/");
  const StoreSection second = SessionAt("S2", "/b/");
  const std::string delivered = StoreBytes({first, second});
  const std::string bothLines = LineOf("/a/") + LineOf("/b/");
  struct Case {
    const char* what;
    std::string writtenBack;  // the store as the late writer leaves it
    std::string lines;        // what the next report delivers
    // Before the copy comes back (the runs between, the time that passes, what happens to
    // the record).
    std::function<void(const fs::path& folder)> meanwhile = [](const fs::path&) {};
  };
  const std::vector<Case> cases = {
      {"the copy as it was read", delivered, ""},
      {"the copy in another layout",
       "[S1]\n UserID = 1\nGameName=G\nGameModuleName=m.exe\nGameFullPath=/a/\nStartTime=T\n"
       "GamingTime=5\n\n[S2]\nUserID=1\nGameName=G\nGameModuleName=m.exe\nGameFullPath=/b/\n"
       "StartTime=T\nGamingTime=5",
       ""},
      {"the copy and a session added", StoreBytes({first, second, SessionAt("S3", "/c/")}),
       LineOf("/c/")},
      {"a session changed since", StoreBytes({Changed(first), second}),
       "1;G;m.exe;/a/;T;5;5;1;1;1\r\n"},
      {"a session of the same name in another case", StoreBytes({{"s1", first.keys}, second}), ""},
      {"after a report that found nothing", delivered, "",
       [](const fs::path& folder) { EXPECT_EQ(ReportFolder(folder).text, ""); }},
      {"after a report of another session", delivered, "",
       [](const fs::path& folder) {
         WriteFileBytes(folder / "plg.dat", StoreBytes({SessionAt("S9", "/z/")}));
         EXPECT_EQ(ReportFolder(folder).text, LineOf("/z/"));
       }},
      {"a day later", delivered, "",
       [](const fs::path& folder) { AgeDeliveredRecord(folder, kDay); }},
      {"a month later, past the record's age", delivered, bothLines,
       [](const fs::path& folder) {
         AgeDeliveredRecord(folder, profile::kDeletionRecordAge.count() + kDay);
       }},
      {"the record cut short: its last entry forgotten", delivered, LineOf("/b/"),
       [](const fs::path& folder) {
         std::string record = ReadFileBytes(folder / kDeliveredRecord);
         record.pop_back();
         WriteFileBytes(folder / kDeliveredRecord, record);
       }},
      {"the record overwritten with noise", delivered, bothLines,
       [](const fs::path& folder) {
         WriteFileBytes(folder / kDeliveredRecord, std::string("\0\xff noise\n\n@\n", 12));
       }},
      {"the record gone", delivered, bothLines,
       [](const fs::path& folder) { fs::remove(folder / kDeliveredRecord); }},
      {"the record a folder", delivered, bothLines,
       [](const fs::path& folder) {
         fs::remove(folder / kDeliveredRecord);
         fs::create_directory(folder / kDeliveredRecord);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteFileBytes(folder / "plg.dat", delivered);
    EXPECT_EQ(ReportFolder(folder.path()).text, bothLines);
    c.meanwhile(folder.path());
    WriteFileBytes(folder / "plg.dat", c.writtenBack);

    // A dry run changes nothing, and shows what the report will deliver.
    ReportRequest dryRun;
    std::vector<char> buffer(1 << 12);
    dryRun.output = {buffer.data(), static_cast<int32_t>(buffer.size()), nullptr, 65001};
    dryRun.keepSessions = true;
    const ReportFiles files{ToU16(folder / "psrl.ini"), ToU16(folder / "plg.dat")};
    RunReport(dryRun, &files);
    EXPECT_EQ(std::string(buffer.data()), c.lines);
    EXPECT_EQ(ReadFileBytes(folder / "plg.dat"), c.writtenBack);

    EXPECT_EQ(ReportFolder(folder.path()).text, c.lines);
    ExpectStore(folder / "plg.dat", {});
    EXPECT_EQ(ReportFolder(folder.path()).text, "");
  }
}

// The record cannot be created (a read-only folder makes the store change in place): the
// report delivers and removes as before, and a copy that comes back is delivered again.
TEST(DeliveredCopiesTest, AStoreWhoseRecordCannotBeWrittenLosesNothing) {
  TempFolder folder;
  const std::string store = StoreBytes({SessionAt("S1", "/a/")});
  WriteFileBytes(folder / "plg.dat", store);
  fs::create_directory(folder / kDeliveredRecord);
  fs::create_directory(folder / kDeliveredRecord / "inside");  // not removable either
  EXPECT_EQ(ReportFolder(folder.path()).text, LineOf("/a/"));
  ExpectStore(folder / "plg.dat", {});
  WriteFileBytes(folder / "plg.dat", store);
  EXPECT_EQ(ReportFolder(folder.path()).text, LineOf("/a/"));
}

}  // namespace
}  // namespace psrl::testing
