#include "report/report_run.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "files/file_locations.h"
#include "files/profile_access.h"
#include "files/profile_functions.h"
#include "files/store_lock.h"
#include "platform/platform.h"
#include "psrl.h"

namespace psrl {
namespace {

constexpr int32_t kReportingOnByDefault = 1;

void ClearOutput(const ReportBuffer& output) {
  if (output.buffer != nullptr) output.buffer[0] = '\0';
  if (output.written != nullptr) *output.written = 0;
}

// The platform's run scope: files parsed once, changes applied when it ends. The lines
// placed meanwhile reach the caller's buffer only once those changes are in the store:
// when they cannot be made (no permission, no room), nothing is handed over, and the call
// ends as a busy one does, with nothing delivered and nothing changed.
class PlatformRun {
 public:
  PlatformRun(const ReportRequest& request, const std::string& placed, ReportSummary& summary)
      : output_(request.output),
        handOver_(request.handOver),
        keepSessions_(request.keepSessions),
        placed_(placed),
        summary_(summary) {
    files::BeginRun();
  }
  ~PlatformRun() { End(); }
  PlatformRun(const PlatformRun&) = delete;
  PlatformRun& operator=(const PlatformRun&) = delete;

  void End() noexcept {
    if (ended_) return;
    ended_ = true;
    bool kept = true;
    if (handOver_) {
      try {
        kept = handOver_(placed_);
      } catch (...) {
        kept = false;
      }
    }
    // A dry run changes nothing, not even the copies of delivered sessions it left out.
    const uint32_t error = files::EndRun(kept && !keepSessions_);
    if (!kept || error != 0) {
      summary_.handOverFailed = !kept;
      summary_.changeError = error;
      // Nothing was handed over, and nothing removed.
      EmissionOutcome& emission = summary_.emission;
      emission = EmissionOutcome{.sessionsLeft = emission.sessionsLeft + emission.sessionsRemoved};
      return;
    }
    if (placed_.empty()) return;
    // The emission placed only what fits with its zero byte.
    std::memcpy(output_.buffer, placed_.data(), placed_.size());
    output_.buffer[placed_.size()] = '\0';
    if (output_.written != nullptr) *output_.written = static_cast<int32_t>(placed_.size());
  }

 private:
  const ReportBuffer& output_;
  const std::function<bool(std::string_view)>& handOver_;
  bool keepSessions_;
  const std::string& placed_;
  ReportSummary& summary_;
  bool ended_ = false;
};

void RunPhases(const ReportRequest& request, const ReportFiles* files, ReportSummary& summary) {
  const std::u16string controlFile = files != nullptr ? files->controlFile : GetControlFilePath();
  // Read before the store is taken, as the file is now: a report switched off neither waits
  // for the store nor touches it.
  if (ReadProfileIntOfFile(kControlSection, kReportingSwitchKey, kReportingOnByDefault,
                           controlFile) == 0) {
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
  std::string placed;  // the lines, until the run's changes are made
  PlatformRun run(request, placed, summary);
  auto sectionNames = ReadSectionNames(store);
  summary.sessionsInStore = static_cast<uint32_t>(sectionNames.size());
  summary.copiesLeftOut = static_cast<uint32_t>(files::CopiesOfDeliveredSections(store.c_str()));
  if (sectionNames.empty()) return;

  // Gathered in passes of bounded memory, each pass's lines emitted before the next.
  SessionGathering gathering(store, sectionNames, request.defaultUserId);
  const size_t budget = request.tallyBudget != 0 ? request.tallyBudget : kTallyBudget;
  {
    // Ends (and records the removal of the delivered sessions) before the run applies its
    // changes.
    ReportEmitter emitter(store, sectionNames, request.output, request.keepSessions,
                          summary.emission, placed);
    AggregateTable table;
    while (gathering.NextPass(table, budget)) {
      summary.gathering = gathering.outcome();
      emitter.Emit(table);
    }
  }
  summary.gathering = gathering.outcome();
  run.End();
}

}  // namespace

int32_t RunReport(const ReportRequest& request, const ReportFiles* files,
                  ReportSummary* summary) noexcept {
  ClearOutput(request.output);
  // The C++ runtime keeps the exceptions of each thread in thread-local storage, which a
  // runtime loaded after the host started (into a host written in C, or Python) gets only
  // when the thread first needs it; and the loader ends the process if it cannot allocate
  // it then. Asked for here, before the run takes any memory, it is there when an
  // allocation fails later and its exception is thrown.
  // (Called through a volatile pointer: the function is declared pure, and a call whose
  // result goes unused would be left out.)
  int (*volatile askRuntime)() noexcept = &std::uncaught_exceptions;
  askRuntime();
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

uint32_t CallerErrorOf(const ReportSummary& summary) {
  if (summary.reportingOff) return PSRL_REPORTING_OFF;
  if (summary.storeBusy) return PSRL_STORE_BUSY;
  if (summary.changeError != 0) return summary.changeError;
  if (summary.emission.linesDropped != 0) return PSRL_UNSUPPORTED_CODE_PAGE;
  return PSRL_OK;
}

}  // namespace psrl
