// The last phase of a report: one line per tally into the caller's buffer, and the
// sessions of every delivered line deleted from the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/aggregate.h"

namespace psrl {

// The caller's side of a report.
struct ReportBuffer {
  char* buffer = nullptr;  // null counts as a buffer of 0 bytes
  int32_t bufferSize = 0;
  int32_t* written = nullptr;  // may be null
  uint32_t codePage = 0;
};

struct EmissionOutcome {
  int32_t bytesStillNeeded = 0;  // the call's result
  uint32_t linesDelivered = 0;
  uint32_t bytesWritten = 0;
  uint32_t linesNotDelivered = 0;  // did not fit
  uint32_t linesDropped = 0;       // could not be converted
  uint32_t sessionsRemoved = 0;
  uint32_t sessionsLeft = 0;
  uint32_t sessionsDelivered = 0;  // of delivered lines, removed unless keepSessions is set
};

// The report line of `aggregate`: ten fields separated by ";" and ended by "\r\n".
std::u16string FormatReportLine(const GameAggregate& aggregate);

// The lines of a report's tallies for the caller's buffer, table after table (a report
// gathers in passes, see SessionGathering): each table is gone through in key order, and
// each converted line placed after the others in `placed` when it fits into the buffer
// with a zero byte after it. The lines reach the buffer only once the run's changes are
// made (see RunReport). The
// sessions of delivered lines are deleted from `store` unless `keepSessions` is set, all
// at once when the emitter ends (also when a table's walk ended early), in the store's
// order. `outcome` is updated line by line, so it stays true when a walk ends early.
class ReportEmitter {
 public:
  // `sectionNames` is the store's list that the tallies' positions refer to; it must
  // outlive the emitter.
  ReportEmitter(const std::u16string& store, std::vector<std::u16string>& sectionNames,
                const ReportBuffer& output, bool keepSessions, EmissionOutcome& outcome,
                std::string& placed);
  ~ReportEmitter();
  ReportEmitter(const ReportEmitter&) = delete;
  ReportEmitter& operator=(const ReportEmitter&) = delete;

  // Emits the lines of `table` after those of the tables before, moves the names of the
  // sessions to remove back to their places in the list, and empties the table.
  void Emit(AggregateTable& table);

 private:
  const std::u16string& store_;
  std::vector<std::u16string>& sectionNames_;
  ReportBuffer output_;
  bool keepSessions_;
  EmissionOutcome& outcome_;
  std::string& placed_;  // the lines, which reach the buffer once the run's changes are made
  int32_t remaining_;
  // The name of each delivered session at its place in the list, null elsewhere:
  // allocated at once, so that recording a delivered session can never fail.
  std::vector<const char16_t*> removals_;
};

}  // namespace psrl
