// psrl report: one report over a folder's files, as GetPSR makes it, with the lines on
// standard output and a summary on standard error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Hands the lines over before their sessions are removed: to standard output, written
// whole and flushed, or to a file, whole on disk. Remembers what went wrong.
class LineHandOver {
 public:
  LineHandOver(const ReportOptions& options, const std::vector<TallyLine>& tallies)
      : options_(options), tallies_(tallies) {}

  bool operator()(std::string_view lines) {
    called_ = true;
    std::string bytes;
    if (options_.json) {
      bytes = JsonText(DeliveredLinesJson(lines, tallies_));
      lines = bytes;
    }
    if (options_.output) {
      failure_ = WriteFileDurably(*options_.output, lines);
      return failure_.empty();
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      failure_ = std::string("cannot write the report to standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  const std::string& failure() const { return failure_; }
  bool called() const { return called_; }

 private:
  bool called_ = false;
  const ReportOptions& options_;
  const std::vector<TallyLine>& tallies_;
  std::string failure_;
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
  if (!PrepareStandardOutput()) {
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
  LineHandOver handOver(options, tallies);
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
  if (summary.handOverFailed) {
    throw RunError(handOver.failure() + "; nothing was removed from '" + folder.sessionStore + "'");
  }
  if (summary.changeError != 0) {
    throw RunError("cannot remove the delivered sessions from '" + folder.sessionStore +
                   "': " + SystemErrorText(summary.changeError) +
                   "; the report is withdrawn and the store is as it was");
  }
  if (!folder.sessionStoreExists) {
    std::cerr << "psrl: " << MissingStoreNote(folder) << '\n';
  }
  std::cerr << "psrl: " << Summary(summary, folder, options.dryRun) << '\n';
  return 0;
}

}  // namespace psrl::tool
