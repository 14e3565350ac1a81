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

ReportEmitter::ReportEmitter(const std::u16string& store, std::vector<std::u16string>& sectionNames,
                             const ReportBuffer& output, bool keepSessions,
                             EmissionOutcome& outcome, std::string& placed)
    : store_(store),
      sectionNames_(sectionNames),
      output_(output),
      keepSessions_(keepSessions),
      outcome_(outcome),
      placed_(placed),
      // Signed, so that a negative size takes nothing; a null buffer takes nothing either.
      remaining_(output.buffer != nullptr ? output.bufferSize : 0),
      removals_(keepSessions ? 0 : sectionNames.size(), nullptr) {}

// Whatever ended the walks, a line placed in the buffer has its sessions removed, all in
// one call, in the order of the store's list, which is the file's order: each removal then
// finds its section right after the one removed before. The names are gathered at the
// front of the list they already fill.
ReportEmitter::~ReportEmitter() {
  const auto end = std::remove(removals_.begin(), removals_.end(), nullptr);
  if (end != removals_.begin()) {
    RemoveSections(store_, std::span(removals_.begin(), end));
  }
}

void ReportEmitter::Emit(AggregateTable& table) {
  for (auto& entry : table) {
    GameAggregate& aggregate = entry.second;
    const std::string bytes = ConvertLine(FormatReportLine(aggregate), output_.codePage);
    const size_t length = bytes.size();
    const size_t sessions = aggregate.sectionNames.size();
    bool removed = false;
    if (bytes.empty()) {
      // Dropped for this call: nothing counts, and its sessions stay in the store.
      ++outcome_.linesDropped;
      outcome_.sessionsLeft += sessions;
    } else if (remaining_ > 0 && length < static_cast<size_t>(remaining_)) {
      // Room is kept for the zero byte after the last line.
      placed_.append(bytes);
      remaining_ -= static_cast<int32_t>(length);
      ++outcome_.linesDelivered;
      outcome_.bytesWritten += length;
      outcome_.sessionsDelivered += sessions;
      if (!keepSessions_) {
        removed = true;
        outcome_.sessionsRemoved += sessions;
      } else {
        outcome_.sessionsLeft += sessions;
      }
    } else {
      ++outcome_.linesNotDelivered;
      outcome_.sessionsLeft += sessions;
      outcome_.bytesStillNeeded = AddSaturating(outcome_.bytesStillNeeded, length + 1);
    }
    // The names of removed sessions go back to the list, where the removal finds them once
    // the table is gone; no later pass reads the others.
    for (size_t i = 0; removed && i < aggregate.sectionNames.size(); ++i) {
      const uint32_t position = aggregate.sectionPositions[i];
      sectionNames_[position] = std::move(aggregate.sectionNames[i]);
      removals_[position] = sectionNames_[position].c_str();
    }
  }
  table.clear();
}

}  // namespace psrl
