// JSON forms of what psrl shows: the tallies of a report (the fields of its lines, named
// as the library names them) and the sessions of a store.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "report/aggregate.h"
#include "reporting_switch.h"
#include "store_folder.h"

namespace psrl::tool {

using Json = nlohmann::ordered_json;  // fields in the order they are added

// The "version" field of every JSON document psrl prints: raised when a field changes
// meaning or goes; new fields may come without it.
inline constexpr int kJsonVersion = 1;

// A tally that a report would make now, with its line in the report's code page.
struct TallyLine {
  std::string bytes;  // the converted line with its CR LF; empty when not convertible
  Json fields;
};

// The ten fields of the tally's line, and the store sections it was made from.
Json TallyJson(const GameAggregate& aggregate);

// The tallies that a report of `folder` would make now, in line order. Reads only, under
// the store's lock (RunError when it is busy).
std::vector<TallyLine> CurrentTallies(const StoreFolder& folder, int32_t defaultUser,
                                      uint32_t codePage);

// The delivered bytes of a report, {"version": 1, "lines": [...]} with one object per
// line: the fields of the tally whose line it is, or {"line": TEXT} for a line of no
// tally in `tallies` (a session that finished between the two readings).
Json DeliveredLinesJson(std::string_view delivered, const std::vector<TallyLine>& tallies);

// What `psrl sessions` shows: the switch, every session of the store, and the tallies
// that a report would make now (none while reporting is off), read under the store's lock
// `held`.
Json SessionsJson(const StoreFolder& folder, int32_t defaultUser,
                  const ReportingSwitch& reportingSwitch, const StoreLock& held);

// Prints `value` indented on standard output; bytes that are not UTF-8 show as U+FFFD.
void PrintJson(const Json& value);
// The text PrintJson prints.
std::string JsonText(const Json& value);

}  // namespace psrl::tool
