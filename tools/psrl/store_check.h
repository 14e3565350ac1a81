// psrl check's reading of a session store: the file's text taken line by line with the
// rules the library reads it by, and everything in it that the library will not see as
// written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace psrl::tool {

struct CheckFinding {
  std::string kind;     // one word for scripts: "broken-header", "unread-key", ...
  uint32_t line = 0;    // from 1; 0 when the finding concerns a file as a whole
  std::string section;  // the section concerned; empty when none
  std::string message;
};

struct StoreCheck {
  std::string encoding;                // how the library decodes the file
  uint32_t sessions = 0;               // sections that a report can list
  std::vector<CheckFinding> problems;  // in line order
  std::vector<CheckFinding> live;      // live sessions, which reports skip for now
};

// Checks the bytes of a session store, decoded as the library decodes them on this
// platform. Looks at nothing else but whether its sessions are live.
StoreCheck CheckStoreBytes(std::string_view bytes);

}  // namespace psrl::tool
