// One complete report: the switch, gathering, emission, and the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "report/emission.h"
#include "report/gathering.h"

namespace psrl {

// The section and key of the reporting switch in the control file.
inline constexpr char16_t kControlSection[] = u"Ctrl";
inline constexpr char16_t kReportingSwitchKey[] = u"UploadPSR";

struct ReportRequest {
  ReportBuffer output;
  int32_t defaultUserId = 0;
  bool keepSessions = false;  // report without deleting anything (a dry run)
  // When set, takes the lines (the bytes that the buffer gets) before the removal of their
  // sessions is made, and returns whether it kept them safe: when it did not, nothing is
  // removed and the buffer gets nothing. (Windows removes the sessions as the lines are
  // placed, so there it is told afterwards.)
  std::function<bool(std::string_view lines)> handOver;
  // The bytes of tallies held at once (see SessionGathering); 0: kTallyBudget.
  size_t tallyBudget = 0;
};

// The files of a report, when they are not the ones beside the library.
struct ReportFiles {
  std::u16string controlFile;
  std::u16string sessionStore;
};

struct ReportSummary {
  bool reportingOff = false;
  bool storeBusy = false;  // another report held the store past the wait: nothing was done
  // The system's error when the removal of the delivered sessions could not be made: the
  // lines were then taken back (nothing was handed over) and the store is as it was.
  uint32_t changeError = 0;
  bool handOverFailed = false;  // handOver did not keep the lines: nothing was removed
  uint32_t sessionsInStore = 0;
  // Copies of sessions delivered before, which a writer brought back: left out, and removed
  // with the run's changes (unless it was a dry run).
  uint32_t copiesLeftOut = 0;
  GatheringOutcome gathering;
  EmissionOutcome emission;
};

// Runs one report and returns the bytes that the undelivered lines need. `files` null
// means the library's own files. One report at a time per store (see store_lock.h): when
// the store stays held by another past the wait, nothing is reported or changed. A line
// is handed over only once the removal of its sessions is in the store: when that removal
// cannot be made, the buffer is emptied again, the result is 0 and the store stays as it
// was. Never throws: a failure part-way (memory running out) ends the run early, keeping
// the lines already placed and deleting their sessions.
int32_t RunReport(const ReportRequest& request, const ReportFiles* files,
                  ReportSummary* summary = nullptr) noexcept;

// What a call tells its caller through the platform's last error (see psrl.h).
uint32_t CallerErrorOf(const ReportSummary& summary);

}  // namespace psrl
