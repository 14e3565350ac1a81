// psrl report: one report over a folder's files, as GetPSR makes it, with the lines on
// standard output and a summary on standard error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "json_output.h"
#include "report/report_run.h"
#include "reporting_switch.h"
#include "store_folder.h"
#include "system.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

std::string Count(uint32_t number, const std::string& noun) {
  return std::to_string(number) + " " + noun + (number == 1 ? "" : "s");
}

// A buffer that takes every line: a first pass that keeps every session and has no
// room learns what the lines need (each with one zero byte, which is more than enough).
// Sessions that end or arrive between the two passes may not fit; they stay in the
// store, and the summary shows the bytes they still need.
int32_t RoomForEveryLine(const StoreFolder& folder, uint32_t codePage, int32_t defaultUser) {
  ReportRequest measure;
  measure.output.codePage = codePage;
  measure.defaultUserId = defaultUser;
  measure.keepSessions = true;
  ReportSummary summary;
  const int32_t needed = RunReport(measure, &folder.files, &summary);
  if (summary.storeBusy) {
    throw RunError(StoreBusyMessage(folder));
  }
  return needed < std::numeric_limits<int32_t>::max() ? needed + 1 : needed;
}

// Hands the lines over before their sessions are removed, and only when the store can be
// changed, so that no line goes out that stays in the store: to standard output, or to
// the --output target, every byte written and flushed. A regular file gets its lines in a
// new file, which takes the old one's place only once the sessions are gone.
class LineHandOver {
 public:
  LineHandOver(const ReportOptions& options, const std::vector<TallyLine>& tallies,
               const StoreFolder& folder, OutputTarget* target)
      : options_(options), tallies_(tallies), folder_(folder), target_(target) {}

  bool operator()(std::string_view lines) {
    called_ = true;
    if (!lines.empty()) {
      storeError_ = StoreChangeError(std::filesystem::path(folder_.files.sessionStore));
      if (storeError_ != 0) {
        return false;
      }
    }
    std::string bytes;
    if (options_.json) {
      bytes = JsonText(DeliveredLinesJson(lines, tallies_));
      lines = bytes;
    }
    if (target_ != nullptr) {
      failure_ = target_->Write(lines);
    } else {
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        failure_ =
            std::string("cannot write the report to standard output: ") + std::strerror(errno);
      }
    }
    bytesOut_ = failure_.empty() ? lines.size() : 0;
    return failure_.empty();
  }

  const std::string& failure() const { return failure_; }
  bool called() const { return called_; }
  // The system's error of a store that could not be changed when the lines were ready.
  uint32_t storeError() const { return storeError_; }
  // The bytes that went out where a reader may already have them.
  size_t bytesOut() const { return bytesOut_; }

 private:
  bool called_ = false;
  const ReportOptions& options_;
  const std::vector<TallyLine>& tallies_;
  const StoreFolder& folder_;
  OutputTarget* target_;
  std::string failure_;
  uint32_t storeError_ = 0;
  size_t bytesOut_ = 0;
};

std::string Summary(const ReportSummary& summary, const StoreFolder& folder, bool dryRun) {
  if (summary.reportingOff) {
    // As the report read it: without the store's lock, which it never took.
    return "reporting is switched off (" +
           DescribeSwitch(ReadReportingSwitchAsAReportDoes(folder), folder) + "); nothing reported";
  }
  const EmissionOutcome& emission = summary.emission;
  std::string text = dryRun ? "dry run: " : "";
  text += Count(emission.linesDelivered, "line") + " delivered (" +
          Count(emission.bytesWritten, "byte") + "), " +
          Count(static_cast<uint32_t>(emission.bytesStillNeeded), "byte") + " still needed";
  if (emission.linesDropped != 0) {
    text += ", " + Count(emission.linesDropped, "line") + " not convertible";
  }
  if (dryRun) {
    text += "; " + Count(emission.sessionsDelivered, "session") + " would be removed, " +
            std::to_string(emission.sessionsLeft - emission.sessionsDelivered) + " left";
  } else {
    text += "; " + Count(emission.sessionsRemoved, "session") + " removed, " +
            std::to_string(emission.sessionsLeft) + " left";
  }
  text += ", " + Count(summary.gathering.liveSessionsSkipped, "live session") + " skipped";
  if (summary.copiesLeftOut != 0) {
    text += "; " + std::to_string(summary.copiesLeftOut) +
            (summary.copiesLeftOut == 1 ? " copy" : " copies") + " of delivered sessions " +
            (dryRun ? "would be removed" : "removed") + " without delivering them";
  }
  if (dryRun) {
    text += "; nothing changed";
  }
  return text;
}

}  // namespace

int RunReportCommand(const ReportOptions& options) {
  const uint32_t codePage = ParseCodePage(options.codePage);
  const int32_t defaultUser =
      ParseInt32(options.defaultUser, "--default-user", std::numeric_limits<int32_t>::min(),
                 std::numeric_limits<int32_t>::max());
  int32_t bufferSize = 0;
  if (options.bufferSize) {
    bufferSize =
        ParseInt32(*options.bufferSize, "--buffer-size", 0, std::numeric_limits<int32_t>::max());
  }
  const StoreFolder folder = OpenStoreFolder(options.folder);
  // Opened before the store is taken: a FIFO waits here for its reader.
  OutputTarget target;
  if (options.output) {
    RefuseLibraryFile(folder, *options.output);
    const std::string failure = target.Open(*options.output, *options.output);
    if (!failure.empty()) {
      throw RunError(failure + "; nothing was removed from '" + folder.sessionStore + "'");
    }
  } else if (!PrepareStandardOutput()) {
    throw RunError("standard output is closed");
  }
  if (!options.bufferSize) {
    bufferSize = RoomForEveryLine(folder, codePage, defaultUser);
  }
  // The fields of the lines, known before the report removes their sessions.
  const std::vector<TallyLine> tallies =
      options.json ? CurrentTallies(folder, defaultUser, codePage) : std::vector<TallyLine>{};

  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  int32_t written = 0;
  LineHandOver handOver(options, tallies, folder, options.output ? &target : nullptr);
  ReportRequest request;
  request.output = {buffer.data(), bufferSize, &written, codePage};
  request.defaultUserId = defaultUser;
  request.keepSessions = options.dryRun;
  request.handOver = std::ref(handOver);
  ReportSummary summary;
  RunReport(request, &folder.files, &summary);
  if (summary.storeBusy) {
    throw RunError(StoreBusyMessage(folder));
  }
  // A run that ended before it had a store to change (reporting off, no store) has handed
  // over nothing: its empty report is written all the same.
  if (!handOver.called() && !handOver(std::string_view())) {
    summary.handOverFailed = true;
  }
  if (handOver.storeError() != 0) {
    throw RunError("'" + folder.sessionStore + "' cannot be changed (" +
                   SystemErrorText(handOver.storeError()) + "): " +
                   (options.dryRun ? "a report would deliver nothing and remove nothing now"
                                   : "no line was delivered and nothing was removed") +
                   "; its sessions are reported once it can be changed");
  }
  if (summary.handOverFailed) {
    throw RunError(handOver.failure() + "; nothing was removed from '" + folder.sessionStore + "'");
  }
  if (summary.changeError != 0) {
    // The store could be changed a moment before: something changed it meanwhile.
    std::string message = "cannot remove the delivered sessions from '" + folder.sessionStore +
                          "': " + SystemErrorText(summary.changeError) + "; ";
    if (target.direct() || (!options.output && handOver.bytesOut() > 0)) {
      message += "every line written to " +
                 (options.output ? "'" + *options.output + "'" : std::string("standard output")) +
                 " (" + Count(static_cast<uint32_t>(handOver.bytesOut()), "byte") +
                 ") is still in the store, and the next report delivers it again";
    } else {
      message += "no line was delivered and the store is as it was";
    }
    throw RunError(message);
  }
  if (options.output) {
    const std::string failure = target.Commit();
    if (!failure.empty()) {
      throw RunError(failure + (options.dryRun
                                    ? std::string()
                                    : "; the sessions of those lines are no longer in '" +
                                          folder.sessionStore + "'"));
    }
  }
  if (!folder.sessionStoreExists) {
    std::cerr << "psrl: " << MissingStoreNote(folder) << '\n';
  }
  std::cerr << "psrl: " << Summary(summary, folder, options.dryRun) << '\n';
  return 0;
}

}  // namespace psrl::tool
