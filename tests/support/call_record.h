// The record a reporting process keeps of its calls, for a test that kills it: "C size\n"
// before each call, "D n\n" and the n bytes of its lines once it returned. Each record is
// written in one write, so that a kill leaves it whole or absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace psrl::testing {

// Appended rather than added: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a
// temporary string.
inline std::string CallStartRecord(int32_t bufferSize) {
  return std::string("C ").append(std::to_string(bufferSize)).append("\n");
}
inline std::string CallEndRecord(const std::string& lines) {
  return std::string("D ").append(std::to_string(lines.size())).append("\n").append(lines);
}

struct CallRecord {
  std::vector<std::string> returnedLines;  // each returned call's lines, in call order
  int32_t unfinishedSize = 0;              // the buffer size of a call that did not return, or 0
};

// Reads a record back; fails the current test when a call's lines are cut short.
CallRecord ParseCallRecord(const std::string& log);

}  // namespace psrl::testing
