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

// A finding with the file it is in, as the text and JSON forms show it.
struct LocatedFinding {
  std::string file;
  CheckFinding finding;
};

struct StoreFolder;

// Everything psrl check finds in a folder: the store's findings, the switch's, whether
// the store can be changed, stale temporary files, the record of delivered sessions; and
// the live sessions and the copies of delivered ones. Reads only.
struct FolderCheck {
  StoreCheck store;
  std::vector<LocatedFinding> problems;
  std::vector<LocatedFinding> live;
  std::vector<LocatedFinding> copies;  // which the next report removes without delivering
};
FolderCheck CheckFolderFiles(const StoreFolder& folder);

// Checks the bytes of a session store, decoded as the library decodes them on this
// platform. Looks at nothing else but whether its sessions are live.
StoreCheck CheckStoreBytes(std::string_view bytes);

// "UTF-16LE" or "UTF-16BE" when `bytes`, which have no byte-order mark, look like UTF-16
// text: the library then reads them as this platform's text without a mark, and finds
// none of the sections in them. Empty otherwise.
std::string UnmarkedUtf16(std::string_view bytes);

// What in the bytes of psrl.ini keeps the library from finding the switch as written:
// UploadPSR outside the first [Ctrl] section, under a header without its ']', spelled
// otherwise (blanks, case aside), or a second one. `reportingOn` is what the library
// makes of the file.
std::vector<CheckFinding> CheckControlBytes(std::string_view bytes, bool reportingOn);

}  // namespace psrl::tool
