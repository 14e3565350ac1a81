// The temporary files that killed replacements of the store left behind: a report removes
// those of its own store and of its record of delivered sessions, named exactly as the
// engine names them, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/report_in_folder.h"

namespace psrl::testing {
namespace {

namespace fs = std::filesystem;

TEST(StaleTemporariesTest, AReportRemovesItsStoresLeftoversAndNothingElse) {
  struct Entry {
    const char* name;
    bool removed;
    enum Kind { kFile, kFolder, kLink } kind = kFile;
  };
  const Entry entries[] = {
      {".plg.dat.0123456789abcdef.tmp", true},
      {".plg.dat.ffffffffffffffff.tmp", true},
      {".plg.dat.0123456789ABCDEF.tmp", false},   // upper-case digits
      {".plg.dat.0123456789abcde.tmp", false},    // 15 digits
      {".plg.dat.0123456789abcdef0.tmp", false},  // 17 digits
      {".plg.dat.0123456789abcdeg.tmp", false},   // not a hexadecimal digit
      {".plg.dat.0123456789abcdef.tmp~", false},
      {".plg.dat.0123456789abcdef.TMP", false},
      {"plg.dat.0123456789abcdef.tmp", false},  // no leading dot
      {"..plg.dat.0123456789abcdef.tmp", false},
      {".psrl.ini.0123456789abcdef.tmp", false},          // another file's
      {".plg.dat.delivered.0123456789abcdef.tmp", true},  // the record's, when it is written
      {".plg.dat0123456789abcdef.tmp", false},
      {".plg.dat.1111111111111111.tmp", false, Entry::kFolder},
      {".plg.dat.2222222222222222.tmp", false, Entry::kLink},
  };
  TempFolder folder;
  WriteFileBytes(folder / "plg.dat", StoreBytes({SessionAt("S", "/p/")}));
  std::vector<std::string> expected = {"plg.dat"};
  for (const Entry& entry : entries) {
    const fs::path path = folder / entry.name;
    switch (entry.kind) {
      case Entry::kFile:
        WriteFileBytes(path, "[left]\r\nby=a kill\r\n");
        break;
      case Entry::kFolder:
        fs::create_directory(path);
        break;
      case Entry::kLink:
        fs::create_symlink(folder / "plg.dat", path);
        break;
    }
    if (!entry.removed) expected.emplace_back(entry.name);
  }
  std::sort(expected.begin(), expected.end());

  // Also when there is nothing to change in the store. The record of the delivered
  // sessions stays, once there is one.
  expected.emplace_back(kDeliveredRecord);
  std::sort(expected.begin(), expected.end());
  for (const bool withSession : {true, false}) {
    SCOPED_TRACE(withSession ? "a session to delete" : "nothing to delete");
    const FolderReport report = ReportFolder(folder.path());
    EXPECT_EQ(report.text, withSession ? LineOf("/p/") : "");
    EXPECT_EQ(FolderEntries(folder.path()), expected);
    WriteFileBytes(folder / entries[0].name, "again");
  }
}

}  // namespace
}  // namespace psrl::testing
