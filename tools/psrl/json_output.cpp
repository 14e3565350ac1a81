/*
 * Turns sessions and tallies into JSON values and prints them. CurrentTallies and SessionsJson
 * gather through the library inside a run opened with RunChanges::kDrop; the first takes the
 * store's lock itself, the second works under its caller's. DeliveredLinesJson touches no file: it
 * pairs a report's bytes with tallies gathered separately by comparing converted lines, so both
 * must use the same code page.
 */
#include "json_output.h"

#include <iostream>
#include <utility>

#include "arguments.h"
#include "files/profile_access.h"
#include "files/session_store.h"
#include "platform/platform.h"
#include "report/emission.h"
#include "report/gathering.h"

namespace psrl::tool {
namespace {

// DeliveredLinesJson adds 2 for these two characters when it cuts a line, so a change here needs
// one there.
constexpr char kLineEnd[] = "\r\n";

// `line` in `codePage`, without the zero byte; empty when the conversion fails.
std::string ConvertLine(const std::u16string& line, uint32_t codePage) {
  // The first call, without a buffer, asks only for the size.
  const int32_t needed = platform::ConvertToCodePage(codePage, line.c_str(), nullptr, 0);
  if (needed <= 0) {
    return {};
  }
  // The spare byte stays zero, so the text is terminated even when the conversion fills all
  // `needed` bytes; the string built from the pointer ends at the first zero.
  std::vector<char> bytes(static_cast<size_t>(needed) + 1, '\0');
  if (platform::ConvertToCodePage(codePage, line.c_str(), bytes.data(), needed) <= 0) {
    return {};
  }
  return std::string(bytes.data());
}

Json SectionsJson(const std::vector<std::u16string>& sectionNames) {
  Json sections = Json::array();
  for (const auto& name : sectionNames) {
    sections.push_back(ToDisplayText(name));
  }
  return sections;
}

Json SessionJson(const std::u16string& store, const std::u16string& sectionName) {
  // Like the table, this reads live sessions too: it changes nothing.
  const bool live = IsSessionLive(sectionName);
  // The state was sampled before this reading, so a session that ends in between still shows as
  // live.
  const SessionRecord session = ReadSession(store, sectionName);
  Json object;
  object["section"] = ToDisplayText(sectionName);
  object["state"] = live ? "live" : "finished";
  object["userId"] = session.userId;
  object["gameName"] = ToDisplayText(ReadGameName(store, sectionName));
  object["gameModuleName"] = ToDisplayText(session.gameModuleName);
  object["gameFullPath"] = ToDisplayText(session.gameFullPath);
  object["startTime"] = ToDisplayText(session.startTime);
  object["gamingTime"] = session.gamingTime;
  object["igActived"] = session.activationFlag;
  object["errorCode"] = session.errorCode;
  return object;
}

}  // namespace

Json TallyJson(const GameAggregate& aggregate) {
  Json object;
  object["userId"] = aggregate.userId;
  object["gameName"] = ToDisplayText(aggregate.gameName);
  object["gameModuleName"] = ToDisplayText(aggregate.gameModuleName);
  object["gameFullPath"] = ToDisplayText(aggregate.gameFullPath);
  object["startTime"] = ToDisplayText(aggregate.startTime);
  object["totalTime"] = aggregate.totalTime;
  object["timeWithoutIG"] = aggregate.timeWithoutIG;
  object["sessionCount"] = aggregate.sessionCount;
  object["sessionsWithoutIG"] = aggregate.sessionsWithoutIG;
  object["errorSessions"] = aggregate.errorSessions;
  object["sections"] = SectionsJson(aggregate.sectionNames);
  return object;
}

std::vector<TallyLine> CurrentTallies(const StoreFolder& folder, int32_t defaultUser,
                                      uint32_t codePage) {
  // As long as the report itself waits for the store.
  const HeldStore held(folder, kStoreLockWait);
  // Declared after the lock and so destroyed before it: the run ends while the store is still
  // held.
  const LibraryRun run(held, RunChanges::kDrop);
  const std::u16string& store = folder.files.sessionStore;
  AggregateTable table;
  GatherSessions(store, ReadSectionNames(store), defaultUser, table);
  std::vector<TallyLine> tallies;
  tallies.reserve(table.size());
  // The table's order becomes the order of the result, which DeliveredLinesJson relies on.
  for (const auto& [key, aggregate] : table) {
    // A line that cannot be converted keeps its tally with empty bytes. No delivered line matches
    // it, since a cut line has at least one byte.
    tallies.push_back({ConvertLine(FormatReportLine(aggregate), codePage), TallyJson(aggregate)});
  }
  return tallies;
}

// Walks both lists forward once. With tallies A, B, C and delivered lines A, C, the first line
// matches index 0, and the second passes over B and matches index 2.
Json DeliveredLinesJson(std::string_view delivered, const std::vector<TallyLine>& tallies) {
  Json lines = Json::array();
  size_t nextTally = 0;
  while (!delivered.empty()) {
    const size_t end = delivered.find(kLineEnd);
    const size_t length = end == std::string_view::npos ? delivered.size() : end + 2;
    const std::string_view line = delivered.substr(0, length);
    // Only the view moves; `line` still points into the caller's bytes.
    delivered.remove_prefix(length);
    // Delivered lines keep the tallies' order, with the lines that did not fit left out.
    size_t tally = nextTally;
    while (tally < tallies.size() && tallies[tally].bytes != line) {
      ++tally;
    }
    // A line without a match leaves nextTally alone, so the lines after it can still find their
    // tallies.
    if (tally < tallies.size()) {
      lines.push_back(tallies[tally].fields);
      nextTally = tally + 1;
    } else {
      // Without a CR LF, find gives npos and substr keeps the whole line.
      lines.push_back(Json{{"line", std::string(line.substr(0, line.find(kLineEnd)))}});
    }
  }
  Json result;
  result["version"] = kJsonVersion;
  result["lines"] = std::move(lines);
  return result;
}

Json SessionsJson(const StoreFolder& folder, int32_t defaultUser,
                  const ReportingSwitch& reportingSwitch, const StoreLock& held) {
  Json result;
  result["version"] = kJsonVersion;
  result["sessionStore"] = folder.sessionStore;
  result["controlFile"] = folder.controlFile;
  result["reporting"] = reportingSwitch.on;
  // Null marks an absent text; an empty one stays an empty string.
  result["UploadPSR"] = reportingSwitch.text ? Json(*reportingSwitch.text) : Json(nullptr);
  Json sessions = Json::array();
  Json tallies = Json::array();
  {
    // The inner scope ends the run before the result is put together.
    const LibraryRun run(held, RunChanges::kDrop);
    const std::u16string& store = folder.files.sessionStore;
    // Read once for both lists, so sessions and tallies come from the same set of sections.
    const auto sectionNames = ReadSectionNames(store);
    for (const auto& sectionName : sectionNames) {
      sessions.push_back(SessionJson(store, sectionName));
    }
    // While reporting is off the "tallies" field is still written, as an empty array.
    if (reportingSwitch.on) {
      AggregateTable table;
      GatherSessions(store, sectionNames, defaultUser, table);
      for (const auto& [key, aggregate] : table) {
        tallies.push_back(TallyJson(aggregate));
      }
    }
  }
  result["sessions"] = std::move(sessions);
  result["tallies"] = std::move(tallies);
  return result;
}

std::string JsonText(const Json& value) {
  // By default dump throws on invalid UTF-8; the replace handler prevents that. The `false` leaves
  // characters outside ASCII unescaped.
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

void PrintJson(const Json& value) { std::cout << JsonText(value); }

}  // namespace psrl::tool
