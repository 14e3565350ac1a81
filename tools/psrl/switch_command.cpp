// psrl switch: shows the reporting switch, or sets it as an operator would by editing
// psrl.ini, through the same profile engine that the library reads it with.
#include <iostream>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "files/profile_access.h"
#include "platform/platform.h"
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

}  // namespace

ReportingSwitch ReadReportingSwitch(const StoreFolder& folder) {
  const LibraryRun run;
  const std::u16string& file = folder.files.controlFile;
  ReportingSwitch result;
  result.on =
      ReadProfileInt(kControlSection, kReportingSwitchKey, kReportingOnByDefault, file) != 0;
  const std::u16string text =
      ReadProfileString(kControlSection, kReportingSwitchKey, kMissing, file);
  if (text != kMissing) {
    result.text = ToDisplayText(text);
  }
  return result;
}

std::string DescribeSwitch(const ReportingSwitch& reportingSwitch, const StoreFolder& folder) {
  const std::string where = " in '" + folder.controlFile + "'";
  return reportingSwitch.text ? "UploadPSR=" + *reportingSwitch.text + where
                              : "no UploadPSR" + where;
}

int RunSwitchCommand(const SwitchOptions& options) {
  if (options.state && *options.state != "on" && *options.state != "off") {
    throw UsageError("switch: '" + *options.state + "' is neither on nor off");
  }
  const StoreFolder folder = OpenStoreFolder(options.folder);
  if (!options.state) {
    const ReportingSwitch current = ReadReportingSwitch(folder);
    std::cout << "reporting is " << State(current.on) << " (" << DescribeSwitch(current, folder)
              << ")\n";
    return 0;
  }

  const bool on = *options.state == "on";
  const std::u16string value = on ? u"1" : u"0";
  bool accepted = false;
  {
    const LibraryRun run;
    accepted = platform::PrivateProfileWriteString(kControlSection, kReportingSwitchKey,
                                                   value.c_str(), folder.files.controlFile.c_str());
  }
  // The run applies its change as it ends, silently: read it back to know.
  const ReportingSwitch now = ReadReportingSwitch(folder);
  if (!accepted || now.on != on || now.text != ToDisplayText(value)) {
    throw RunError("cannot write UploadPSR to '" + folder.controlFile + "'");
  }
  std::cerr << "psrl: reporting switched " << State(on) << " (" << DescribeSwitch(now, folder)
            << ")\n";
  return 0;
}

}  // namespace psrl::tool
