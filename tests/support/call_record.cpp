/*
 * Walks a log of call records from front to back, gathering the lines of returned calls and the
 * size of one still open.
 */
#include "support/call_record.h"

#include <gtest/gtest.h>

namespace psrl::testing {

CallRecord ParseCallRecord(const std::string& log) {
  CallRecord record;
  for (size_t at = 0; at < log.size();) {
    const size_t headEnd = log.find('\n', at);
    if (headEnd == std::string::npos) break;
    const std::string head = log.substr(at, headEnd - at);
    at = headEnd + 1;
    const auto number = static_cast<size_t>(std::stoul(head.substr(2)));
    if (head[0] == 'C') {
      record.unfinishedSize = static_cast<int32_t>(number);
      continue;
    }
    if (at + number > log.size()) {
      ADD_FAILURE() << "a call's record is cut short";
      break;
    }
    record.returnedLines.push_back(log.substr(at, number));
    at += number;
    // A finished call clears the size its start set, so only a log ending in "C 512\n" reports
    // 512.
    record.unfinishedSize = 0;
  }
  return record;
}

}  // namespace psrl::testing
