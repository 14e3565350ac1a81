// psrl status: the state of a folder at a glance: the reporting switch as written and as
// it takes effect, the sessions, the store's size and encoding, and whether a report or
// writer holds the store now. Reads only; fails while the store is busy.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "delivered_record.h"
#include "files/profile_access.h"
#include "files/session_store.h"
#include "files/store_lock.h"
#include "json_output.h"
#include "profile_engine/encoded_text.h"
#include "reporting_switch.h"
#include "store_folder.h"
#include "system.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

namespace fs = std::filesystem;

std::string EncodingOf(const StoreFolder& folder) {
  std::ifstream stream(fs::path(folder.files.sessionStore), std::ios::binary);
  char start[3] = {};
  stream.read(start, sizeof start);
  switch (profile::DetectLayout(std::string_view(start, static_cast<size_t>(stream.gcount())))
              .encoding) {
    case profile::ProfileEncoding::kUtf8WithBom:
      return "UTF-8 (byte-order mark EF BB BF)";
    case profile::ProfileEncoding::kUtf16Le:
      return "UTF-16LE (byte-order mark FF FE)";
    case profile::ProfileEncoding::kUtf16Be:
      return "UTF-16BE (byte-order mark FE FF)";
    case profile::ProfileEncoding::kUtf8:
    case profile::ProfileEncoding::kAnsi:
      break;
  }
  return UnmarkedProfileEncoding() + " (no byte-order mark)";
}

// One line: what the record holds, and what the next report removes unread.
std::string DescribeDeliveredRecord(const DeliveredRecordState& record) {
  if (!record.exists) return "no record yet ('" + record.path + "')";
  if (!record.readable) return "'" + record.path + "' cannot be read";
  std::string text =
      std::to_string(record.entries) + " session" + (record.entries == 1 ? "" : "s") + " recorded";
  if (record.oldest) text += " since " + RecordTimeText(*record.oldest);
  text += ", " + std::to_string(record.bytes) + " bytes";
  if (record.unreadLines != 0) text += ", " + std::to_string(record.unreadLines) + " lines unread";
  if (!record.copies.empty()) {
    text += "; " + std::to_string(record.copies.size()) +
            " copies of delivered sessions in the store, which the next report removes "
            "without delivering them";
  }
  return text;
}

}  // namespace

int RunStatusCommand(const StatusOptions& options) {
  const StoreFolder folder = OpenStoreFolder(options.folder);
  // The sessions are read under the store's lock, as the library reads them; while another
  // report or writer holds it they are not known, and the status says so and fails. The
  // switch is then shown as the next report reads it, before it waits for the store.
  StoreLock lock(kReadLockWait);
  const bool locked = lock.LockThreads() && lock.LockStore(folder.files.sessionStore);
  const ReportingSwitch reportingSwitch =
      locked ? ReadReportingSwitch(folder, lock) : ReadReportingSwitchAsAReportDoes(folder);
  uint32_t finished = 0;
  uint32_t live = 0;
  if (locked) {
    const LibraryRun run(lock, RunChanges::kDrop);
    for (const auto& name : ReadSectionNames(folder.files.sessionStore)) {
      ++(IsSessionLive(name) ? live : finished);
    }
  }
  std::error_code error;
  const uintmax_t size =
      folder.sessionStoreExists ? fs::file_size(fs::path(folder.files.sessionStore), error) : 0;
  const std::string encoding = folder.sessionStoreExists ? EncodingOf(folder) : "";
  std::string storeBytes;
  if (folder.sessionStoreExists) {
    std::ifstream stream(fs::path(folder.files.sessionStore), std::ios::binary);
    storeBytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  const DeliveredRecordState record = InspectDeliveredRecord(folder, storeBytes);
  const int exitStatus = locked ? 0 : kExitRunFailure;

  if (options.json) {
    const auto known = [&](const Json& value) { return locked ? value : Json(nullptr); };
    Json result;
    result["version"] = kJsonVersion;
    result["controlFile"] = folder.controlFile;
    result["UploadPSR"] = reportingSwitch.text ? Json(*reportingSwitch.text) : Json(nullptr);
    result["switchValue"] = reportingSwitch.value;
    result["reporting"] = reportingSwitch.on;
    result["sessionStore"] = folder.sessionStore;
    result["storeExists"] = folder.sessionStoreExists;
    result["storeBytes"] = folder.sessionStoreExists && !error ? Json(size) : Json(nullptr);
    result["encoding"] = folder.sessionStoreExists ? Json(encoding) : Json(nullptr);
    result["finishedSessions"] = known(finished);
    result["liveSessions"] = known(live);
    result["busy"] = locked ? Json(false) : lock.busy() ? Json(true) : Json(nullptr);
    Json delivered;
    delivered["file"] = record.path;
    delivered["exists"] = record.exists;
    delivered["readable"] = record.readable;
    delivered["bytes"] = record.bytes;
    delivered["entries"] = record.entries;
    delivered["oldest"] = record.oldest ? Json(RecordTimeText(*record.oldest)) : Json(nullptr);
    delivered["unreadLines"] = record.unreadLines;
    delivered["copiesInStore"] = record.copies.size();
    result["deliveredRecord"] = delivered;
    PrintJson(result);
  } else {
    std::cout << "reporting:  " << (reportingSwitch.on ? "on" : "off") << " ("
              << DescribeSwitch(reportingSwitch, folder) << ")\n";
    if (locked) {
      std::cout << "sessions:   " << finished << " finished, " << live << " live\n";
    } else {
      std::cout << "sessions:   unknown (read under the store's lock)\n";
    }
    std::cout << "store:      '" << folder.sessionStore << "'";
    if (!folder.sessionStoreExists) {
      std::cout << " does not exist\n";
    } else {
      std::cout << ", " << (error ? std::string("size unknown") : std::to_string(size) + " bytes")
                << ", " << encoding << '\n';
    }
    std::cout << "delivered:  " << DescribeDeliveredRecord(record) << '\n';
    std::cout << "busy:       "
              << (locked        ? "no"
                  : lock.busy() ? "yes: a report or writer holds the store now"
                                : "unknown: the store's lock cannot be taken")
              << '\n';
  }
  if (!locked) {
    std::cerr << "psrl: "
              << (lock.busy() ? StoreBusyMessage(folder, kReadLockWait)
                              : "cannot lock '" + folder.sessionStore + "'")
              << '\n';
  }
  return exitStatus;
}

}  // namespace psrl::tool
