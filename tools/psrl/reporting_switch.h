// The reporting switch, key UploadPSR in section Ctrl of psrl.ini, as the library reads it
// and as psrl shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/store_lock.h"
#include "store_folder.h"

namespace psrl::tool {

struct ReportingSwitch {
  bool on = true;
  int32_t value = 1;                // the integer the library reads (1 when missing)
  std::optional<std::string> text;  // the key's text as a reader gets it; unset: no key
};

// Reads the switch of `folder`'s control file in a run under the store's lock `held`.
ReportingSwitch ReadReportingSwitch(const StoreFolder& folder, const StoreLock& held);

// Reads it without the store's lock, as a report reads it before it takes the store: the
// file as it is at this moment.
ReportingSwitch ReadReportingSwitchAsAReportDoes(const StoreFolder& folder);

// "UploadPSR=TEXT in 'FILE'", or "no UploadPSR in 'FILE'".
std::string DescribeSwitch(const ReportingSwitch& reportingSwitch, const StoreFolder& folder);

}  // namespace psrl::tool
