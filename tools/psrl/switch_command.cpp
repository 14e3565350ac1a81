// psrl switch: shows the reporting switch, or sets it as an operator would by editing
// psrl.ini, through the same profile engine that the library reads it with.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "files/profile_access.h"
#include "files/profile_functions.h"
#include "platform/platform.h"
#include "profile_engine/profile_engine.h"
#include "profile_engine/profile_text.h"
#include "report/report_run.h"
#include "reporting_switch.h"
#include "store_folder.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

constexpr int32_t kReportingOnByDefault = 1;
// A default that no written switch is expected to equal.
constexpr char16_t kMissing[] = u"\x1Fmissing\x1F";

std::string State(bool on) { return on ? "on" : "off"; }

// "on" or "off" in any case; nullopt for anything else.
std::optional<bool> ParseState(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (lower == "on" || lower == "off") {
    return lower == "on";
  }
  return std::nullopt;
}

}  // namespace

ReportingSwitch ReadReportingSwitch(const StoreFolder& folder, const StoreLock& held) {
  const LibraryRun run(held, RunChanges::kDrop);
  const std::u16string& file = folder.files.controlFile;
  ReportingSwitch result;
  result.value = ReadProfileInt(kControlSection, kReportingSwitchKey, kReportingOnByDefault, file);
  result.on = result.value != 0;
  const std::u16string text =
      ReadProfileString(kControlSection, kReportingSwitchKey, kMissing, file);
  if (text != kMissing) {
    result.text = ToDisplayText(text);
  }
  return result;
}

ReportingSwitch ReadReportingSwitchAsAReportDoes(const StoreFolder& folder) {
  const std::u16string& file = folder.files.controlFile;
  ReportingSwitch result;
  result.value =
      ReadProfileIntOfFile(kControlSection, kReportingSwitchKey, kReportingOnByDefault, file);
  result.on = result.value != 0;
  const std::optional<std::u16string> value =
      profile::ReadValueOfFile(file.c_str(), kControlSection, kReportingSwitchKey);
  if (value) {
    // As ReadProfileString gives it: without a pair of quotes, cut to its longest length.
    std::u16string copied(kMaxProfileValueLength + 1, u'\0');
    copied.resize(
        profile::CopyProfileValue(*value, copied.data(), static_cast<uint32_t>(copied.size())));
    result.text = ToDisplayText(copied);
  }
  return result;
}

std::string DescribeSwitch(const ReportingSwitch& reportingSwitch, const StoreFolder& folder) {
  const std::string where = " in '" + folder.controlFile + "'";
  if (!reportingSwitch.text) {
    return "no UploadPSR" + where;
  }
  std::string text = "UploadPSR=" + *reportingSwitch.text + where;
  // A text that is not the number itself ("yes", "", "1abc") is read as a number all the same.
  if (*reportingSwitch.text != std::to_string(reportingSwitch.value)) {
    text += ", read as " + std::to_string(reportingSwitch.value);
  }
  return text;
}

int RunSwitchCommand(const SwitchOptions& options) {
  const std::optional<bool> wanted = options.state ? ParseState(*options.state) : std::nullopt;
  if (options.state && !wanted) {
    throw UsageError("switch: '" + *options.state + "' is neither on nor off (in any case)");
  }
  const StoreFolder folder = OpenStoreFolder(options.folder);
  // psrl.ini lies in the store's folder, which the lock covers: the switch is read and
  // written as the library reads it, never in the middle of another writer's change.
  const HeldStore held(folder);
  if (!wanted) {
    const ReportingSwitch current = ReadReportingSwitch(folder, held.lock());
    std::cout << "reporting is " << State(current.on) << " (" << DescribeSwitch(current, folder)
              << ")\n";
    return current.on ? 0 : kExitReportingOff;
  }

  const bool on = *wanted;
  const std::u16string value = on ? u"1" : u"0";
  bool accepted = false;
  {
    const LibraryRun run(held);
    accepted = files::PrivateProfileWriteString(kControlSection, kReportingSwitchKey, value.c_str(),
                                                folder.files.controlFile.c_str());
  }
  // The run applies its change as it ends, silently: read it back to know.
  const ReportingSwitch now = ReadReportingSwitch(folder, held.lock());
  if (!accepted || now.on != on || now.text != ToDisplayText(value)) {
    throw RunError("cannot write UploadPSR to '" + folder.controlFile + "'");
  }
  std::cerr << "psrl: reporting switched " << State(on) << " (" << DescribeSwitch(now, folder)
            << ")\n";
  return 0;
}

}  // namespace psrl::tool
