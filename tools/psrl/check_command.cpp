// psrl check: what the library will not see in a folder's files as they are written,
// line by line. Reads only, without the store's lock, which would remove the leftover
// files it reports: the store's bytes with its own reader, the switch as a report reads it.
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
#include "json_output.h"
#include "reporting_switch.h"
#include "session_keys.h"
#include "store_check.h"
#include "store_folder.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

namespace fs = std::filesystem;

// A finding with the file it is in, as the text and JSON forms show it.
struct Located {
  std::string file;
  CheckFinding finding;
};

std::string ReadBytes(const StoreFolder& folder) {
  std::ifstream stream(fs::path(folder.files.sessionStore), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) {
    throw RunError("cannot read '" + folder.sessionStore + "'");
  }
  return bytes;
}

// A switch whose text is not a whole number the library reads as written: "yes", "on"
// and "true" switch reporting off. An empty value is the documented default (on).
std::vector<Located> CheckSwitch(const StoreFolder& folder) {
  const ReportingSwitch reportingSwitch = ReadReportingSwitchAsAReportDoes(folder);
  if (!reportingSwitch.text || reportingSwitch.text->empty()) {
    return {};
  }
  static constexpr SessionKey kSwitchKey = {u"UploadPSR", true, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()};
  const std::u16string text = ToLibraryText(*reportingSwitch.text, "UploadPSR");
  const IntegerReading reading = ReadIntegerValue(kSwitchKey, text);
  const std::string message =
      DescribeIntegerReading("UploadPSR", *reportingSwitch.text, kSwitchKey, reading);
  if (message.empty()) {
    return {};
  }
  return {{folder.controlFile,
           {"switch", 0, "Ctrl",
            message + ", so reporting is " + (reportingSwitch.on ? "on" : "off")}}};
}

// Files that the library's profile engine leaves only when a change of the file was cut
// short: ".plg.dat." or ".psrl.ini.", 16 hexadecimal digits, ".tmp".
bool IsTemporaryName(const std::string& name) {
  for (const std::string& prefix :
       {std::string(".") + kSessionStoreName + ".", std::string(".") + kControlFileName + "."}) {
    constexpr size_t kDigits = 16;
    if (name.size() == prefix.size() + kDigits + 4 && name.starts_with(prefix) &&
        name.ends_with(".tmp") &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end() - 4,
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      return true;
    }
  }
  return false;
}

std::vector<Located> CheckTemporaryFiles(const StoreFolder& folder) {
  std::vector<Located> found;
  std::error_code error;
  const fs::path store(folder.files.sessionStore);
  for (const auto& entry : fs::directory_iterator(store.parent_path(), error)) {
    const std::u8string name = entry.path().filename().u8string();
    if (IsTemporaryName({name.begin(), name.end()})) {
      const std::u8string shown = entry.path().u8string();
      found.push_back({{shown.begin(), shown.end()},
                       {"stale-temporary", 0, "",
                        "a change of the store left this file when it was stopped; it is not "
                        "part of the store, and the next change of the store removes it"}});
    }
  }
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

std::string Count(size_t number, const std::string& noun) {
  return std::to_string(number) + " " + noun + (number == 1 ? "" : "s");
}

}  // namespace

int RunCheckCommand(const CheckOptions& options) {
  const StoreFolder folder = OpenStoreFolder(options.folder);
  StoreCheck store;
  if (folder.sessionStoreExists) {
    const std::string bytes = ReadBytes(folder);
    store = CheckStoreBytes(bytes);
  } else {
    std::cerr << "psrl: " << MissingStoreNote(folder) << '\n';
  }

  std::vector<Located> problems = CheckSwitch(folder);
  for (auto& finding : store.problems) {
    problems.push_back({folder.sessionStore, std::move(finding)});
  }
  for (auto& temporary : CheckTemporaryFiles(folder)) {
    problems.push_back(std::move(temporary));
  }
  std::vector<Located> live;
  for (auto& finding : store.live) {
    live.push_back({folder.sessionStore, std::move(finding)});
  }

  if (options.json) {
    Json result;
    result["version"] = kJsonVersion;
    result["sessionStore"] = folder.sessionStore;
    result["controlFile"] = folder.controlFile;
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
    result["problems"] = std::move(problemList);
    result["live"] = std::move(liveList);
    PrintJson(result);
  } else {
    for (const auto& problem : problems) {
      std::cout << Position(problem) << problem.finding.kind << ": " << problem.finding.message
                << '\n';
    }
    for (const auto& session : live) {
      std::cout << Position(session) << "live: " << session.finding.message << '\n';
    }
    std::cout << (problems.empty() ? std::string("No problems") : Count(problems.size(), "problem"))
              << " in '" << folder.sessionStore << "'";
    if (folder.sessionStoreExists) {
      std::cout << ": " << Count(store.sessions, "session") << ", " << live.size() << " live; "
                << store.encoding;
    }
    std::cout << '\n';
  }
  return problems.empty() ? 0 : kExitRunFailure;
}

}  // namespace psrl::tool
