// The subcommands of psrl: what each takes from the command line, and the function that
// runs it and returns the exit status. Failures are thrown as ToolError.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace psrl::tool {

struct CheckOptions {
  std::string folder = ".";
  bool json = false;
};
int RunCheckCommand(const CheckOptions& options);

struct StatusOptions {
  std::string folder = ".";
  bool json = false;
};
int RunStatusCommand(const StatusOptions& options);

struct ReportOptions {
  std::string folder = ".";
  std::string codePage = "65001";
  std::optional<std::string> bufferSize;  // unset: room for every line
  std::string defaultUser = "0";
  bool dryRun = false;
  bool json = false;                  // the delivered lines as JSON objects instead of their bytes
  std::optional<std::string> output;  // a file instead of standard output
};
int RunReportCommand(const ReportOptions& options);

struct SessionsOptions {
  std::string folder = ".";
  std::string defaultUser = "0";
  bool json = false;
};
int RunSessionsCommand(const SessionsOptions& options);

struct AddOptions {
  std::string folder = ".";
  std::string name;
  std::vector<std::string> pairs;  // KEY=VALUE
};
int RunAddCommand(const AddOptions& options);

struct SwitchOptions {
  std::string folder = ".";
  std::optional<std::string> state;  // "on" or "off" in any case; unset: show the switch
};
int RunSwitchCommand(const SwitchOptions& options);

struct HoldOptions {
  std::vector<std::string> names;
  std::vector<std::string> command;  // empty: hold until interrupted
};
int RunHoldCommand(const HoldOptions& options);

}  // namespace psrl::tool
