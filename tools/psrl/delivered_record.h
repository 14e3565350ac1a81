// The record of the sessions delivered from a folder's store ("plg.dat.delivered"), as psrl
// status and check show it: what it holds, and which sections of the store a report would
// take for copies of delivered sessions and remove without delivering them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store_folder.h"

namespace psrl::tool {

struct DeliveredRecordState {
  std::string path;  // as shown to the user
  bool exists = false;
  bool readable = true;  // false: there is something in its place that cannot be read
  uintmax_t bytes = 0;
  size_t entries = 0;             // the entries that count (within their age)
  std::optional<int64_t> oldest;  // seconds since 1970, of the oldest such entry
  size_t unreadLines = 0;         // lines damaged or cut short, and entries past their age
  bool cutShort = false;
  std::vector<std::string> copies;  // sections of the store that are copies of recorded ones
};

// Reads the record beside the folder's store, and finds the copies of recorded sections in
// `storeBytes` (the store as the caller read it). Reads only.
DeliveredRecordState InspectDeliveredRecord(const StoreFolder& folder, std::string_view storeBytes);

// The time of an entry as shown: "2026-12-15 01:40 UTC".
std::string RecordTimeText(int64_t seconds);

}  // namespace psrl::tool
