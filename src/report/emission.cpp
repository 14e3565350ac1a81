#include "report/emission.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "files/profile_access.h"
#include "platform/platform.h"

namespace psrl {
namespace {

constexpr char16_t kFieldSeparator = u';';
constexpr char16_t kLineEnd[] = u"\r\n";

// The bytes of `line` in the caller's code page, without the zero; empty when the
// conversion failed (an unsupported code page, for instance).
std::string ConvertLine(const std::u16string& line, uint32_t codePage) {
  const int32_t needed = platform::ConvertToCodePage(codePage, line.c_str(), nullptr, 0);
  if (needed <= 0) return {};
  std::vector<char> bytes(static_cast<size_t>(needed) + 1, '\0');
  if (platform::ConvertToCodePage(codePage, line.c_str(), bytes.data(), needed) <= 0) return {};
  // The line ends at its first zero byte, whatever the converter reported.
  return std::string(bytes.data());
}

int32_t AddSaturating(int32_t total, size_t bytes) {
  const auto room = static_cast<size_t>(std::numeric_limits<int32_t>::max() - total);
  return bytes >= room ? std::numeric_limits<int32_t>::max() : total + static_cast<int32_t>(bytes);
}

}  // namespace

std::u16string FormatReportLine(const GameAggregate& aggregate) {
  std::u16string line;
  line.reserve(aggregate.gameName.size() + aggregate.gameModuleName.size() +
               aggregate.gameFullPath.size() + aggregate.startTime.size() + 72);
  AppendDecimal(line, aggregate.userId);
  for (const auto* text : {&aggregate.gameName, &aggregate.gameModuleName, &aggregate.gameFullPath,
                           &aggregate.startTime}) {
    line.push_back(kFieldSeparator);
    line.append(*text);
  }
  for (const uint32_t number :
       {aggregate.totalTime, aggregate.timeWithoutIG, aggregate.sessionCount,
        aggregate.sessionsWithoutIG, aggregate.errorSessions}) {
    line.push_back(kFieldSeparator);
    AppendDecimal(line, number);
  }
  line.append(kLineEnd);
  return line;
}

namespace {

// The sessions of delivered lines, removed together once the lines are placed. They go in
// the order of the store's list, which is the file's order: each removal then finds its
// section right after the one removed before instead of searching the whole store.
class SessionRemovals {
 public:
  SessionRemovals(const AggregateTable& table, const std::u16string& store) : store_(store) {
    uint32_t listed = 0;
    for (const auto& entry : table) {
      for (const uint32_t position : entry.second.sectionPositions) {
        listed = std::max(listed, position + 1);
      }
    }
    // Allocated now, so that recording a delivered session can never fail.
    byPosition_.assign(listed, nullptr);
  }
  SessionRemovals(const SessionRemovals&) = delete;
  SessionRemovals& operator=(const SessionRemovals&) = delete;
  // Whatever ends the walk, a line placed in the buffer has its sessions removed, all in
  // one call: the names are gathered at the front of the list they already fill.
  ~SessionRemovals() {
    const auto end = std::remove(byPosition_.begin(), byPosition_.end(), nullptr);
    RemoveSections(store_, std::span(byPosition_.begin(), end));
  }

  void Add(const GameAggregate& aggregate) {
    for (size_t i = 0; i < aggregate.sectionNames.size(); ++i) {
      byPosition_[aggregate.sectionPositions[i]] = aggregate.sectionNames[i].c_str();
    }
  }

 private:
  const std::u16string& store_;
  // The name of each delivered session at its place in the list, null elsewhere.
  std::vector<const char16_t*> byPosition_;
};

}  // namespace

void EmitReport(AggregateTable& table, const std::u16string& store, const ReportBuffer& output,
                bool keepSessions, EmissionOutcome& outcome, std::string& placed) {
  // Signed, so that a negative size takes nothing; a null buffer takes nothing either.
  int32_t remaining = output.buffer != nullptr ? output.bufferSize : 0;
  {
    // Ends (and removes) before the table is emptied: it points at the names in it.
    SessionRemovals removals(table, store);
    for (const auto& entry : table) {
      const GameAggregate& aggregate = entry.second;
      const std::string bytes = ConvertLine(FormatReportLine(aggregate), output.codePage);
      const size_t length = bytes.size();
      const size_t sessions = aggregate.sectionNames.size();
      if (bytes.empty()) {
        // Dropped for this call: nothing counts, and its sessions stay in the store.
        ++outcome.linesDropped;
        outcome.sessionsLeft += sessions;
      } else if (remaining > 0 && length < static_cast<size_t>(remaining)) {
        // Room is kept for the zero byte after the last line.
        placed.append(bytes);
        remaining -= static_cast<int32_t>(length);
        ++outcome.linesDelivered;
        outcome.bytesWritten += length;
        outcome.sessionsDelivered += sessions;
        if (!keepSessions) {
          removals.Add(aggregate);
          outcome.sessionsRemoved += sessions;
        } else {
          outcome.sessionsLeft += sessions;
        }
      } else {
        ++outcome.linesNotDelivered;
        outcome.sessionsLeft += sessions;
        outcome.bytesStillNeeded = AddSaturating(outcome.bytesStillNeeded, length + 1);
      }
    }
  }
  table.clear();
}

}  // namespace psrl
