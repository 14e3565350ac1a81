// psrl check: what the library will not see in a folder's files as they are written,
// line by line, and whether the next report can change the store. Reads only, without the
// store's lock: the store's bytes with its own reader, the switch as a report reads it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "delivered_record.h"
#include "json_output.h"
#include "reporting_switch.h"
#include "session_keys.h"
#include "store_check.h"
#include "store_folder.h"
#include "system.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

namespace fs = std::filesystem;

using Located = LocatedFinding;

// Binary mode keeps line ends and control characters as they are on disk, so the byte checks see
// the file itself. `shown` serves only the error message.
std::string ReadBytes(const std::u16string& file, const std::string& shown) {
  std::ifstream stream(fs::path(file), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) {
    throw RunError("cannot read '" + shown + "'");
  }
  return bytes;
}

// A switch whose text is not a whole number the library reads as written: "yes", "on"
// and "true" switch reporting off. An empty value is the documented default (on).
std::vector<Located> CheckSwitch(const StoreFolder& folder) {
  // An absent switch and an empty one both end here without a finding; any other text is read as
  // an integer and described.
  const ReportingSwitch reportingSwitch = ReadReportingSwitchAsAReportDoes(folder);
  if (!reportingSwitch.text || reportingSwitch.text->empty()) {
    return {};
  }
  // The bounds span the whole of int32_t, so the key adds no narrower limit of its own to the
  // reading.
  static constexpr SessionKey kSwitchKey = {u"UploadPSR", true, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()};
  const std::u16string text = ToLibraryText(*reportingSwitch.text, "UploadPSR");
  const IntegerReading reading = ReadIntegerValue(kSwitchKey, text);
  const std::string message =
      DescribeIntegerReading("UploadPSR", *reportingSwitch.text, kSwitchKey, reading);
  // An empty description means there is nothing to report about the number.
  if (message.empty()) {
    return {};
  }
  return {{folder.controlFile,
           {"switch", 0, "Ctrl",
            message + ", so reporting is " + (reportingSwitch.on ? "on" : "off")}}};
}

// An UploadPSR that the library does not find where or as it is written.
std::vector<Located> CheckSwitchPlace(const StoreFolder& folder) {
  std::vector<Located> found;
  std::error_code error;
  // The error_code form does not throw: a control file that is missing or cannot be examined gives
  // no findings.
  if (!fs::exists(fs::path(folder.files.controlFile), error)) {
    return found;
  }
  // The byte check is told the state a report would arrive at, so it can set what stands in the
  // file against what takes effect.
  const bool on = ReadReportingSwitchAsAReportDoes(folder).on;
  for (auto& finding :
       CheckControlBytes(ReadBytes(folder.files.controlFile, folder.controlFile), on)) {
    found.push_back({folder.controlFile, std::move(finding)});
  }
  return found;
}

// A store that the library may not change: a report then delivers nothing.
std::vector<Located> CheckChangeable(const StoreFolder& folder) {
  // Zero means the store can be changed; any other value is a system error code, worded for the
  // user in the message.
  const uint32_t error = StoreChangeError(fs::path(folder.files.sessionStore));
  if (error == 0) {
    return {};
  }
  return {{folder.sessionStore,
           {"unchangeable", 0, "",
            "the store cannot be changed (" + SystemErrorText(error) +
                "): a report delivers nothing and removes nothing until it can be"}}};
}

// Goes by file names alone in the store's own folder: nothing is opened or removed.
std::vector<Located> CheckTemporaryFiles(const StoreFolder& folder) {
  std::vector<Located> found;
  std::error_code error;
  const fs::path store(folder.files.sessionStore);
  // With the error_code form, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(store.parent_path(), error)) {
    const std::u8string name = entry.path().filename().u8string();
    if (IsLibraryTemporaryName(std::string(name.begin(), name.end()))) {
      const std::u8string shown = entry.path().u8string();
      found.push_back({{shown.begin(), shown.end()},
                       {"stale-temporary", 0, "",
                        "a change of one of the library's files left this file when it was "
                        "stopped; it is not part of the store, and the next change of that "
                        "file removes it"}});
    }
  }
  // Directory order is unspecified; sorting by path keeps the output the same from run to run.
  std::sort(found.begin(), found.end(),
            [](const Located& a, const Located& b) { return a.file < b.file; });
  return found;
}

std::string Position(const Located& located) {
  // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary.
  std::string position = located.file;
  if (located.finding.line > 0) {
    position.append(":").append(std::to_string(located.finding.line));
  }
  return position.append(": ");
}

// Each object has the same five keys; a finding without a line or section shows null there, so a
// consumer need not know about the 0 and the empty text used inside.
Json FindingJson(const Located& located) {
  Json object;
  object["kind"] = located.finding.kind;
  object["file"] = located.file;
  object["line"] = located.finding.line > 0 ? Json(located.finding.line) : Json(nullptr);
  object["section"] =
      located.finding.section.empty() ? Json(nullptr) : Json(located.finding.section);
  object["message"] = located.finding.message;
  return object;
}

// What the record of delivered sessions says of the store: a record that cannot be read
// or lost entries (copies of those sessions would be delivered again) is a problem; the
// copies it finds in the store are shown as the live sessions are, since the next report
// removes them without delivering them.
void CheckDeliveredRecord(const DeliveredRecordState& record, const StoreFolder& folder,
                          std::vector<Located>& problems, std::vector<Located>& copies) {
  // The shared middle of both messages below, worded to follow directly on the text before it.
  const std::string unguarded =
      ": copies of the sessions it recorded, if a writer brings them back, would be delivered "
      "again";
  // An unreadable record is reported as such and its line counts are not looked at; a readable one
  // is reported only if lines were lost.
  if (!record.readable) {
    problems.push_back({record.path,
                        {"record-unreadable", 0, "",
                         "the record of delivered sessions cannot be read" + unguarded +
                             "; remove what is in its place, and reports write it anew"}});
  } else if (record.unreadLines != 0 || record.cutShort) {
    // A cut-off end counts as one more lost line: two unread lines and a cut give "3 lines", and
    // the verbs and pronoun follow that number.
    const size_t lines = record.unreadLines + (record.cutShort ? 1 : 0);
    problems.push_back(
        {record.path,
         {"record-damaged", 0, "",
          std::to_string(lines) + (lines == 1 ? " line" : " lines") +
              " of the record of delivered sessions " + (lines == 1 ? "does" : "do") +
              " not read (a write cut short, or damage)" + unguarded +
              "; the next report that delivers rewrites it without " +
              (lines == 1 ? "it" : "them")}});
  }
  // Copies go to a list of their own, not to the problems, so they do not change the command's
  // exit code.
  for (const std::string& section : record.copies) {
    copies.push_back({folder.sessionStore,
                      {"copy", 0, section,
                       "[" + section +
                           "] is a copy of a session delivered before (the same name and "
                           "content, written back by a writer that kept an old copy of the "
                           "store): the next report removes it without delivering it"}});
  }
}

// Adds a plain "s" for every number but one: "0 problems", "1 session". It suits only nouns with
// that plural.
std::string Count(size_t number, const std::string& noun) {
  return std::to_string(number) + " " + noun + (number == 1 ? "" : "s");
}

}  // namespace

// Gathers everything that the command prints, without printing. The order of the steps is the
// order of the problems in the output: switch, its place in the file, whether the store can be
// changed, the store's contents, leftover temporary files, and last the delivered record.
FolderCheck CheckFolderFiles(const StoreFolder& folder) {
  FolderCheck result;
  StoreCheck& store = result.store;
  // Stays empty when there is no store, and is kept because the record check at the end needs the
  // same bytes.
  std::string bytes;
  if (folder.sessionStoreExists) {
    bytes = ReadBytes(folder.files.sessionStore, folder.sessionStore);
    store = CheckStoreBytes(bytes);
  }
  std::vector<Located>& problems = result.problems;
  // This assigns the list where the later steps append to it, so it has to stay the first of them.
  problems = CheckSwitch(folder);
  for (auto& finding : CheckSwitchPlace(folder)) {
    problems.push_back(std::move(finding));
  }
  // Asked only of a store that exists; a missing one is no problem in itself.
  if (folder.sessionStoreExists) {
    for (auto& finding : CheckChangeable(folder)) {
      problems.push_back(std::move(finding));
    }
  }
  // The findings are moved out of `store` here and for the live sessions below. Afterwards its two
  // lists hold emptied entries: use `problems` and `live` of the result, and take only the
  // encoding and the session count from `store`.
  for (auto& finding : store.problems) {
    problems.push_back({folder.sessionStore, std::move(finding)});
  }
  for (auto& temporary : CheckTemporaryFiles(folder)) {
    problems.push_back(std::move(temporary));
  }
  for (auto& finding : store.live) {
    result.live.push_back({folder.sessionStore, std::move(finding)});
  }
  // Runs without a store too, since the record can be damaged on its own.
  CheckDeliveredRecord(InspectDeliveredRecord(folder, bytes), folder, problems, result.copies);
  return result;
}

int RunCheckCommand(const CheckOptions& options) {
  const StoreFolder folder = OpenStoreFolder(options.folder);
  if (!folder.sessionStoreExists) {
    // Goes to standard error, so that the JSON on standard output stays parseable.
    std::cerr << "psrl: " << MissingStoreNote(folder) << '\n';
  }
  const FolderCheck checked = CheckFolderFiles(folder);
  const StoreCheck& store = checked.store;
  const std::vector<Located>& problems = checked.problems;
  const std::vector<Located>& live = checked.live;
  const std::vector<Located>& copies = checked.copies;

  if (options.json) {
    Json result;
    result["version"] = kJsonVersion;
    result["sessionStore"] = folder.sessionStore;
    result["controlFile"] = folder.controlFile;
    // Null without a store, because no bytes were read to tell an encoding from.
    result["encoding"] = folder.sessionStoreExists ? Json(store.encoding) : Json(nullptr);
    result["sessions"] = store.sessions;
    Json problemList = Json::array();
    for (const auto& problem : problems) {
      problemList.push_back(FindingJson(problem));
    }
    Json liveList = Json::array();
    for (const auto& session : live) {
      liveList.push_back(FindingJson(session));
    }
    Json copyList = Json::array();
    for (const auto& copy : copies) {
      copyList.push_back(FindingJson(copy));
    }
    result["problems"] = std::move(problemList);
    result["live"] = std::move(liveList);
    result["copies"] = std::move(copyList);
    PrintJson(result);
  } else {
    // One line for each finding, then a summary. Problems show their own kind, while live sessions
    // and copies have a fixed word in its place.
    for (const auto& problem : problems) {
      std::cout << Position(problem) << problem.finding.kind << ": " << problem.finding.message
                << '\n';
    }
    for (const auto& session : live) {
      std::cout << Position(session) << "live: " << session.finding.message << '\n';
    }
    for (const auto& copy : copies) {
      std::cout << Position(copy) << "copy: " << copy.finding.message << '\n';
    }
    // Ends up as, for example, "2 problems in 'FILE': 3 sessions, 1 live, 1 copy of delivered
    // ones; ENCODING". Without a store it stops after the file name.
    std::cout << (problems.empty() ? std::string("No problems") : Count(problems.size(), "problem"))
              << " in '" << folder.sessionStore << "'";
    if (folder.sessionStoreExists) {
      std::cout << ": " << Count(store.sessions, "session") << ", " << live.size() << " live";
      if (!copies.empty()) {
        // Spelled out because `Count` would write "copys".
        std::cout << ", " << copies.size() << (copies.size() == 1 ? " copy" : " copies")
                  << " of delivered ones";
      }
      std::cout << "; " << store.encoding;
    }
    std::cout << '\n';
  }
  // Problems alone decide the exit code: live sessions, copies and the note on a missing store
  // leave it at 0.
  return problems.empty() ? 0 : kExitRunFailure;
}

}  // namespace psrl::tool
