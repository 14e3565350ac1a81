#include "report/report_run.h"

#include <utility>

#include "files/file_locations.h"
#include "files/profile_access.h"
#include "files/store_lock.h"
#include "platform/platform.h"

namespace psrl {
namespace {

constexpr int32_t kReportingOnByDefault = 1;

void ClearOutput(const ReportBuffer& output) {
  if (output.buffer != nullptr) output.buffer[0] = '\0';
  if (output.written != nullptr) *output.written = 0;
}

// The platform's run scope: files parsed once, changes applied when it ends.
class PlatformRun {
 public:
  PlatformRun() { platform::BeginRun(); }
  ~PlatformRun() { platform::EndRun(); }
  PlatformRun(const PlatformRun&) = delete;
  PlatformRun& operator=(const PlatformRun&) = delete;
};

void RunPhases(const ReportRequest& request, const ReportFiles* files, ReportSummary& summary) {
  const std::u16string controlFile = files != nullptr ? files->controlFile : GetControlFilePath();
  if (ReadProfileInt(kControlSection, kReportingSwitchKey, kReportingOnByDefault, controlFile) ==
      0) {
    summary.reportingOff = true;
    return;
  }
  // Held until the run's changes are in the store: `run` ends before `lock`.
  StoreLock lock;
  if (!lock.LockThreads()) {
    summary.storeBusy = true;
    return;
  }
  // The cached store path is filled only with the other threads excluded.
  const std::u16string store = files != nullptr ? files->sessionStore : GetSessionStorePath();
  if (!lock.LockStore(store)) {
    // A store that cannot be locked at all (its folder is gone or unreadable) could not
    // have its delivered sessions removed either: nothing is reported.
    summary.storeBusy = lock.busy();
    return;
  }
  const PlatformRun run;
  auto sectionNames = ReadSectionNames(store);
  summary.sessionsInStore = static_cast<uint32_t>(sectionNames.size());
  if (sectionNames.empty()) return;

  // Gathered in passes of bounded memory, each pass's lines emitted before the next.
  SessionGathering gathering(store, sectionNames, request.defaultUserId);
  const size_t budget = request.tallyBudget != 0 ? request.tallyBudget : kTallyBudget;
  {
    // Ends (and removes the delivered sessions) before the run applies its changes.
    ReportEmitter emitter(store, sectionNames, request.output, request.keepSessions,
                          summary.emission);
    AggregateTable table;
    while (gathering.NextPass(table, budget)) {
      summary.gathering = gathering.outcome();
      emitter.Emit(table);
    }
  }
  summary.gathering = gathering.outcome();
}

}  // namespace

int32_t RunReport(const ReportRequest& request, const ReportFiles* files,
                  ReportSummary* summary) noexcept {
  ClearOutput(request.output);
  ReportSummary local;
  ReportSummary& outcome = summary != nullptr ? *summary : local;
  outcome = ReportSummary{};
  try {
    RunPhases(request, files, outcome);
  } catch (...) {
    // Out of memory part-way: what was placed stays placed, and the end of the run has
    // deleted its sessions with the rest of the run's changes.
  }
  return outcome.emission.bytesStillNeeded;
}

}  // namespace psrl
