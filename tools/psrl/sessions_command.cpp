// psrl sessions: the store's sessions as a table, then the tallies that a report would
// make now. Reads only.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "display_width.h"
#include "files/profile_access.h"
#include "files/session_store.h"
#include "json_output.h"
#include "report/emission.h"
#include "report/gathering.h"
#include "report/report_run.h"
#include "reporting_switch.h"
#include "store_folder.h"

namespace psrl::tool {
namespace {

using Row = std::vector<std::string>;

// Also fixes the number of columns: PrintTable sizes its widths from this row, so SessionRow must
// return its cells in this order and no more of them.
const Row kHeading = {"SECTION", "STATE", "USER", "GAME", "STARTED", "SECONDS", "FLAGS"};
constexpr char kTallyFields[] =
    "user;game;module;path;first start;seconds;seconds without IG;sessions;"
    "sessions without IG;sessions with an error";

// An IG session with error code 5 gives "IG error=5"; one with neither gives "-", so that the
// column is not left blank.
std::string Flags(const SessionRecord& session) {
  std::string flags;
  if (session.activationFlag) {
    flags = "IG";
  }
  if (session.errorCode != 0) {
    if (!flags.empty()) {
      flags += ' ';
    }
    flags += "error=" + std::to_string(session.errorCode);
  }
  return flags.empty() ? "-" : flags;
}

// Text for a table cell: a control character (a tab, a line end, a NUL) would break the
// table's columns or lines, so it is shown as an escape, "\t" or "\x1b".
std::string Cell(const std::string& text) {
  std::string cell;
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and fail the test below. As
    // unsigned it passes, which keeps multi-byte characters whole.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      cell += c;
    } else if (c == '\t') {
      cell += "\\t";
    } else if (c == '\n') {
      cell += "\\n";
    } else if (c == '\r') {
      cell += "\\r";
    } else {
      constexpr char kDigits[] = "0123456789abcdef";
      cell += "\\x";
      // The high half of the byte comes first: 0x1B gives 1 and 11, which are the digits '1' and
      // 'b'.
      cell += kDigits[byte >> 4];
      cell += kDigits[byte & 0xF];
    }
  }
  return cell;
}

Row SessionRow(const std::u16string& store, const std::u16string& sectionName) {
  // Unlike a report, the table reads live sessions too: it changes nothing.
  const bool live = IsSessionLive(sectionName);
  const SessionRecord session = ReadSession(store, sectionName);
  return {Cell(ToDisplayText(sectionName)),
          live ? "live" : "finished",
          std::to_string(session.userId),
          Cell(ToDisplayText(ReadGameName(store, sectionName))),
          Cell(ToDisplayText(session.startTime)),
          std::to_string(session.gamingTime),
          Flags(session)};
}

// Needs all rows at once: the first pass finds the widest cell of each column, the second pads to
// it.
void PrintTable(const std::vector<Row>& rows) {
  std::vector<size_t> widths(kHeading.size(), 0);
  for (const auto& row : rows) {
    for (size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], DisplayWidth(row[column]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t column = 0; column < row.size(); ++column) {
      line += row[column];
      if (column + 1 < row.size()) {
        // Width on screen counts here, not bytes. A cell 4 wide in a column 7 wide gets 5 blanks,
        // two of them the gap. The difference cannot go below zero, since the width is the maximum
        // over these same rows. The last column is not padded.
        line.append(widths[column] - DisplayWidth(row[column]) + 2, ' ');
      }
    }
    std::cout << line << '\n';
  }
}

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

}  // namespace

int RunSessionsCommand(const SessionsOptions& options) {
  const int32_t defaultUser =
      ParseInt32(options.defaultUser, "--default-user", std::numeric_limits<int32_t>::min(),
                 std::numeric_limits<int32_t>::max());
  const StoreFolder folder = OpenStoreFolder(options.folder);
  const std::u16string& store = folder.files.sessionStore;
  // A missing store is only noted, on standard error, and the command goes on to show an empty
  // result.
  if (!folder.sessionStoreExists) {
    std::cerr << "psrl: " << MissingStoreNote(folder) << '\n';
  }
  // The switch, the sessions and the tallies as one state of the folder.
  const HeldStore held(folder);
  // `held` lives until the function returns, so the lock passed here also covers the reads further
  // down.
  const ReportingSwitch reportingSwitch = ReadReportingSwitch(folder, held.lock());
  if (options.json) {
    PrintJson(SessionsJson(folder, defaultUser, reportingSwitch, held.lock()));
    return 0;
  }

  // The heading is row 0, so a size of 1 below means no sessions, and the count shown is the size
  // less one.
  std::vector<Row> rows = {kHeading};
  std::vector<std::string> tallies;
  uint32_t live = 0;
  {
    // The run ends with this block, before anything is printed; what the output needs is therefore
    // declared outside it.
    const LibraryRun run(held, RunChanges::kDrop);
    const auto sectionNames = ReadSectionNames(store);
    for (const auto& sectionName : sectionNames) {
      rows.push_back(SessionRow(store, sectionName));
    }
    AggregateTable table;
    // Fills `table` and returns the number of live sessions it passed over, so those have a table
    // row but no part in the tallies.
    live = GatherSessions(store, sectionNames, defaultUser, table).liveSessionsSkipped;
    for (const auto& [key, aggregate] : table) {
      tallies.push_back(WithoutLineEnd(ToDisplayText(FormatReportLine(aggregate))));
    }
  }

  if (rows.size() == 1) {
    std::cout << "No sessions in '" << folder.sessionStore << "'.\n";
    // A file that holds something and yet no session: a damaged header, say.
    std::error_code error;
    // On failure file_size returns the largest value, which passes the size test, so `error` must
    // be looked at after the call. A file of at most 3 bytes gets no hint, which covers one that
    // holds just a UTF-8 byte-order mark.
    if (folder.sessionStoreExists &&
        std::filesystem::file_size(std::filesystem::path(store), error) > 3 && !error) {
      std::cout << "The file is not empty: 'psrl check' shows what the library does not read "
                   "in it.\n";
    }
  } else {
    std::cout << "Sessions in '" << folder.sessionStore << "': " << rows.size() - 1 << " (" << live
              << " live)\n";
    PrintTable(rows);
  }
  std::cout << '\n';
  // The tallies have been gathered by now even with the switch off; they are then left out of the
  // text.
  if (!reportingSwitch.on) {
    std::cout << "Reporting is switched off (" << DescribeSwitch(reportingSwitch, folder)
              << "): a report now delivers nothing.\n";
  } else {
    std::cout << "Tallies a report would make now: " << tallies.size() << '\n';
    if (!tallies.empty()) {
      std::cout << kTallyFields << '\n';
      for (const auto& line : tallies) {
        std::cout << line << '\n';
      }
    }
  }
  return 0;
}

}  // namespace psrl::tool
