// One report over the control file and session store of a test folder, called as the
// library calls it, with a buffer followed by guard bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "profile_engine/deletion_record.h"
#include "report/report_run.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::testing {

struct FolderReport {
  std::string text;  // the delivered lines
  int32_t result = 0;
  ReportSummary summary;
};

// Reports `folder`'s "plg.dat" (its "psrl.ini" need not exist: reporting is then on) and
// fails the current test when the run wrote past the zero byte after its lines.
// `tallyBudget` as ReportRequest's (0: the library's).
inline FolderReport ReportFolder(const std::filesystem::path& folder, int32_t bufferSize = 1 << 16,
                                 int32_t defaultUserId = 0, size_t tallyBudget = 0) {
  constexpr unsigned char kGuard = 0xA5;
  std::vector<unsigned char> memory(static_cast<size_t>(std::max(bufferSize, 1)) + 64, kGuard);
  int32_t written = -1;
  ReportRequest request;
  request.output = {reinterpret_cast<char*>(memory.data()), bufferSize, &written, 65001};
  request.defaultUserId = defaultUserId;
  request.tallyBudget = tallyBudget;
  const ReportFiles files{ToU16(folder / "psrl.ini"), ToU16(folder / "plg.dat")};
  FolderReport report;
  report.result = RunReport(request, &files, &report.summary);
  const auto end = std::find(memory.begin(), memory.end(), 0);
  EXPECT_EQ(end - memory.begin(), written);
  EXPECT_TRUE(std::all_of(end + (end == memory.end() ? 0 : 1), memory.end(),
                          [](unsigned char byte) { return byte == kGuard; }))
      << "the run wrote past its lines";
  report.text.assign(memory.begin(), end);
  return report;
}

// A finished session of its own game at `path`, and the line it is reported as.
inline StoreSection SessionAt(const std::string& name, const std::string& path) {
  return {name,
          {{"UserID", "1"},
           {"GameName", "G"},
           {"GameModuleName", "m.exe"},
           {"GameFullPath", path},
           {"StartTime", "T"},
           {"GamingTime", "5"}}};
}
inline std::string LineOf(const std::string& path) {
  return "1;G;m.exe;" + path + ";T;5;5;1;1;0\r\n";
}

inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The record of the sessions delivered from a folder's "plg.dat", beside it.
inline constexpr char kDeliveredRecord[] = "plg.dat.delivered";

// FolderEntries without the record: for the tests of what else a report leaves.
inline std::vector<std::string> FolderEntriesBesideTheRecord(const std::filesystem::path& folder) {
  std::vector<std::string> entries = FolderEntries(folder);
  std::erase(entries, kDeliveredRecord);
  return entries;
}

// Moves every entry of the folder's record `seconds` into the past, as if that long had
// passed since the deliveries.
inline void AgeDeliveredRecord(const std::filesystem::path& folder, int64_t seconds) {
  profile::DeletionRecord record =
      profile::ParseDeletionRecord(ReadFileBytes(folder / kDeliveredRecord));
  for (auto& entry : record.entries) entry.time -= seconds;
  // Written with a `now` as far back, so that the bounds drop nothing yet.
  WriteFileBytes(folder / kDeliveredRecord,
                 profile::DeletionRecordText(record, {}, profile::DeletionRecordNow() - seconds));
}

// The names of the sections that the folder's record holds, in its order.
inline std::vector<std::u16string> RecordedSections(const std::filesystem::path& folder) {
  const std::filesystem::path record = folder / kDeliveredRecord;
  std::vector<std::u16string> names;
  if (!std::filesystem::exists(record)) return names;
  for (const auto& entry : profile::ParseDeletionRecord(ReadFileBytes(record)).entries) {
    names.push_back(entry.section);
  }
  return names;
}

}  // namespace psrl::testing
