// psrl status: the state of a folder at a glance: the reporting switch as written and as
// it takes effect, the sessions, the store's size and encoding, whether a report or writer
// holds the store now, whether it can be changed, what the next report will do, and what
// psrl check finds. Reads only; fails while the store is busy.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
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
#include "store_check.h"
#include "store_folder.h"
#include "system.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

namespace fs = std::filesystem;

// Three bytes are enough for the longest mark, EF BB BF. The view is cut to the count really read,
// so a shorter file does not pass its zero padding off as content, and a file that cannot be
// opened gives an empty view.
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
  // Both encodings without a mark leave the switch and get their name here.
  return UnmarkedProfileEncoding() + " (no byte-order mark)";
}

// One line: what the record holds, and what the next report removes unread.
std::string DescribeDeliveredRecord(const DeliveredRecordState& record) {
  // Existence and readability are settled first, so the counts are shown just for a record that
  // was read. One entry and two unread lines give "1 session recorded since ..., N bytes, 2 lines
  // unread", where the "since" part needs an oldest time.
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

// Gathers all the facts first, then words the outlook, then prints the same facts as JSON or as
// text. Failing to get the lock does not end the command: `locked` marks what is unknown and sets
// the exit status.
int RunStatusCommand(const StatusOptions& options) {
  const StoreFolder folder = OpenStoreFolder(options.folder);
  // The sessions are read under the store's lock, as the library reads them; while another
  // report or writer holds it they are not known, and the status says so and fails. The
  // switch is then shown as the next report reads it, before it waits for the store.
  StoreLock lock(kReadLockWait);
  // The thread lock is taken first, and the store's lock is not tried if that fails. Both stay
  // with `lock` until the function returns.
  const bool locked = lock.LockThreads() && lock.LockStore(folder.files.sessionStore);
  const ReportingSwitch reportingSwitch =
      locked ? ReadReportingSwitch(folder, lock) : ReadReportingSwitchAsAReportDoes(folder);
  uint32_t finished = 0;
  uint32_t live = 0;
  // Without the lock both counts stay 0, which then means "not known"; each later use has to test
  // `locked` before it shows or judges them.
  if (locked) {
    const LibraryRun run(lock, RunChanges::kDrop);
    for (const auto& name : ReadSectionNames(folder.files.sessionStore)) {
      // The conditional picks one of the two counters itself, not a copy, so the increment reaches
      // it.
      ++(IsSessionLive(name) ? live : finished);
    }
  }
  std::error_code error;
  // If the size cannot be read, `size` is the largest value and `error` is set; the output tests
  // `error` before it shows the number. For a missing store the call is skipped, and `error` stays
  // clear.
  const uintmax_t size =
      folder.sessionStoreExists ? fs::file_size(fs::path(folder.files.sessionStore), error) : 0;
  std::string encoding = folder.sessionStoreExists ? EncodingOf(folder) : "";
  std::string storeBytes;
  // The whole store is loaded, in binary so that line ends stay as they are, because the
  // inspection of the delivered record takes the store's bytes.
  if (folder.sessionStoreExists) {
    std::ifstream stream(fs::path(folder.files.sessionStore), std::ios::binary);
    storeBytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  const DeliveredRecordState record = InspectDeliveredRecord(folder, storeBytes);
  // Only the lock decides the exit status here; problems found by the check are printed but do not
  // make the command fail.
  const int exitStatus = locked ? 0 : kExitRunFailure;
  // What psrl check finds, and what the next report will do with the store.
  const FolderCheck checked = CheckFolderFiles(folder);
  // A set, so that a kind found many times is named once and the names come out sorted; the number
  // printed beside them still counts every problem.
  std::set<std::string> kinds;
  for (const auto& problem : checked.problems) {
    kinds.insert(problem.finding.kind);
    if (problem.finding.kind == "utf16-without-bom") {
      // Keeps the message up to its first colon: "the file looks like UTF-16LE text without a
      // byte-order mark" is added after the encoding, and the advice that follows is dropped. A
      // change to that message's wording shows up here.
      encoding += "; " + problem.finding.message.substr(0, problem.finding.message.find(':'));
    }
  }
  // Zero stands for "can be changed", and a store that does not exist counts as such.
  const uint32_t changeError =
      folder.sessionStoreExists ? StoreChangeError(fs::path(folder.files.sessionStore)) : 0;
  std::string nextReport;
  // The order matters. The switch is known even without the lock, so it comes first. The lock must
  // be tested before `finished`, whose 0 would otherwise read as nothing to deliver. A store that
  // cannot be changed matters only when there is something to deliver.
  if (!reportingSwitch.on) {
    nextReport = "the next report delivers nothing: reporting is off";
  } else if (!locked) {
    nextReport = "unknown while the store is held";
  } else if (finished == 0) {
    nextReport = "the next report has nothing to deliver";
  } else if (changeError != 0) {
    nextReport =
        "the next report delivers nothing and removes nothing: the store cannot be "
        "changed (" +
        SystemErrorText(changeError) + ")";
  } else {
    nextReport = "the next report delivers the " + std::to_string(finished) + " finished session" +
                 (finished == 1 ? "" : "s");
  }

  if (options.json) {
    // Turns a count into null when the lock was not held, so that a reader of the JSON does not
    // take the unset 0 for an empty store.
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
    // Three answers: false when this command got the lock, true when the lock reports itself busy,
    // and null when it failed in another way. The text output makes the same split.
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
    result["changeable"] = changeError == 0;
    result["changeError"] = changeError == 0 ? Json(nullptr) : Json(SystemErrorText(changeError));
    result["nextReport"] = nextReport;
    result["problems"] = checked.problems.size();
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
    std::cout << "changeable: "
              << (changeError == 0 ? std::string("yes")
                                   : "no (" + SystemErrorText(changeError) + ")")
              << '\n';
    std::cout << "outlook:    " << nextReport << '\n';
    std::cout << "problems:   " << checked.problems.size();
    if (!kinds.empty()) {
      std::string list;
      for (const auto& kind : kinds) {
        // The separator goes before each name but the first, as in "missing-key, twin-key".
        list += (list.empty() ? "" : ", ") + kind;
      }
      std::cout << " (" << list << "): 'psrl check' tells each";
    }
    std::cout << '\n';
  }
  // Goes to standard error in both modes, so that standard output still holds nothing but the JSON
  // when that was asked for.
  if (!locked) {
    std::cerr << "psrl: "
              << (lock.busy() ? StoreBusyMessage(folder, kReadLockWait)
                              : "cannot lock '" + folder.sessionStore + "'")
              << '\n';
  }
  return exitStatus;
}

}  // namespace psrl::tool
