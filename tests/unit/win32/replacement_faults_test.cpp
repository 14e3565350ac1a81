// The store's replacement on Windows when another process holds the store for a while or
// the disk is full: a rename refused for a moment is tried again within the bound; a full
// disk where the new file is written leads to a deletion in place; what cannot be done
// hands over nothing, changes nothing and leaves no file behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/report_in_folder.h"
#include "support/system_call_faults.h"

namespace psrl::testing {
namespace {

const StoreContent kSessions = {SessionAt("S1", "/a/"), SessionAt("S2", "/b/")};
// A line that stays, so that the new store has bytes to write.
const std::string kKept = "; written by the recorder\r\n";
const std::string kLines = LineOf("/a/") + LineOf("/b/");

SystemCallFault Once(const char* call, int error, int nth = 1) {
  return {.call = call, .error = error, .nth = nth};
}
SystemCallFault FromThenOn(const char* call, int error) {
  return {.call = call, .error = error, .persistence = FaultPersistence::kFromThenOn};
}

struct ReplacementCase {
  const char* what;
  std::vector<SystemCallFault> faults;
  bool delivered;  // every line; otherwise none
  int renames;     // MoveFileExW calls made for the store; -1: more than one
};

TEST(ReplacementFaultTest, EachSessionIsDeliveredOnceWhateverTheReplacementMeets) {
  const int kNewFile = CREATE_NEW;
  const ReplacementCase cases[] = {
      {"a rename refused three times, then done",
       {Once("MoveFileExW", ERROR_SHARING_VIOLATION, 1),
        Once("MoveFileExW", ERROR_SHARING_VIOLATION, 2),
        Once("MoveFileExW", ERROR_SHARING_VIOLATION, 3)},
       true,
       4},
      {"a rename refused until the bound runs out",
       {FromThenOn("MoveFileExW", ERROR_SHARING_VIOLATION)},
       false,
       -1},
      {"a full disk while the new file is written: deleted in place",
       {Once("WriteFile", ERROR_DISK_FULL)},
       true,
       0},
      {"a full disk while the new file is flushed: deleted in place",
       {Once("FlushFileBuffers", ERROR_DISK_FULL)},
       true,
       0},
      {"a full disk for every write", {FromThenOn("WriteFile", ERROR_DISK_FULL)}, false, 0},
      {"no new file can be made, and nothing can be written in place",
       {{.call = "CreateFileW",
         .error = ERROR_ACCESS_DENIED,
         .persistence = FaultPersistence::kFromThenOn,
         .creationDisposition = kNewFile},
        FromThenOn("WriteFile", ERROR_IO_DEVICE)},
       false,
       0},
  };
  for (const ReplacementCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const auto store = folder / "plg.dat";
    WriteFileBytes(store, kKept + StoreBytes(kSessions));
    FolderReport report;
    int renames = 0;
    {
      const ScopedSystemCallFaults faults(c.faults);
      report = ReportFolder(folder.path());
      renames = faults.CallsOf("MoveFileExW");
    }
    EXPECT_EQ(report.text, c.delivered ? kLines : "");
    EXPECT_EQ(ReadStore(store), c.delivered ? StoreContent{} : kSessions);
    EXPECT_EQ(FolderEntriesBesideTheRecord(folder.path()), std::vector<std::string>{"plg.dat"});
    if (c.renames >= 0) {
      // A delivery is recorded beside the store, by a replacement of its own.
      EXPECT_EQ(renames, c.renames + (c.delivered ? 1 : 0));
    } else {
      EXPECT_GT(renames, 1);
    }

    const FolderReport later = ReportFolder(folder.path());
    EXPECT_EQ(later.text, c.delivered ? "" : kLines);
    EXPECT_EQ(ReadStore(store), StoreContent{});
  }
}

}  // namespace
}  // namespace psrl::testing
