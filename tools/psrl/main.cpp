// psrl: the report of the library run on a folder given on the command line, and the
// tools around it (checking a store, the folder's status, the store's sessions, the
// switch, adding a session, holding sessions live).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "platform/file_layer.h"
#include "system.h"
#include "tool_error.h"

namespace psrl::tool {
namespace {

// Used both to register the subcommand and by SplitHoldCommand, which looks for the word before
// CLI11 has parsed anything.
constexpr char kHoldName[] = "hold";
// Kept by hand: a new subcommand has to be added here as well as to `commands` in Run.
constexpr char kCommandList[] = "check, status, report, sessions, switch, add, hold and help";
constexpr char kHint[] = "Run 'psrl help' or 'psrl help COMMAND'.";

// The place of the command word: after the options that come before it ("-C DIR",
// "--dir DIR", "--dir=DIR", "-CDIR"), or words.size() when there is none.
size_t CommandIndex(const std::vector<std::string>& words) {
  // Starts past the program name. In "psrl -C games report" the option at 1 takes its value along,
  // and the result is 3. Other options, such as --version, stop the walk too, so the word found
  // may itself be an option.
  size_t at = 1;
  while (at < words.size()) {
    const std::string& word = words[at];
    if (word == "-C" || word == "--dir") {
      at += 2;
    } else if (word.starts_with("--dir=") || (word.starts_with("-C") && word.size() > 2)) {
      ++at;
    } else {
      break;
    }
  }
  // A final "-C" without its value steps one past the end: for the two words "psrl -C" `at`
  // becomes 3 and is brought back to 2.
  return std::min(at, words.size());
}

// "psrl hold NAME... -- COMMAND...": everything after the first "--" is the command,
// which CLI11 would otherwise add to the names.
std::vector<std::string> SplitHoldCommand(std::vector<std::string> arguments,
                                          std::vector<std::string>& command) {
  const size_t commandIndex = CommandIndex(arguments);
  // For the other commands a "--" is left in place for CLI11 to interpret.
  if (commandIndex >= arguments.size() || arguments[commandIndex] != kHoldName) {
    return arguments;
  }
  // The search begins after the command word and stops at the first "--". From "psrl hold A --
  // make -- x" the arguments keep "psrl hold A", and the command is "make -- x", with its own "--"
  // intact.
  const auto separator = std::find(
      arguments.begin() + static_cast<std::ptrdiff_t>(commandIndex) + 1, arguments.end(), "--");
  // `command` then stays empty, which RunHoldCommand takes as a hold until interrupted. A "--"
  // with nothing after it has the same effect.
  if (separator == arguments.end()) {
    return arguments;
  }
  // Copied before the erase, which destroys these words.
  command.assign(separator + 1, arguments.end());
  arguments.erase(separator, arguments.end());
  return arguments;
}

// The folder a command works on: its own --dir, taken inside the folder given before the
// command (as git's -C) when that is relative; else the folder before the command; else ".".
class FolderChoice {
 public:
  // CLI11 keeps a reference to globalFolder_ and fills it while parsing, so this object must stay
  // in place and outlive the parse.
  explicit FolderChoice(CLI::App& app) {
    global_ = app.add_option("-C,--dir", globalFolder_,
                             "Work on the folder DIR (before the command, as git's -C)")
                  ->option_text("DIR");
  }
  // Binds the command's own folder string, which keeps its default when --dir is not given. The
  // returned option is what Resolve later needs to tell a given --dir from that default.
  static CLI::Option* AddTo(CLI::App* command, std::string& folder, const std::string& what) {
    return command->add_option("--dir", folder, what)->option_text("DIR (default: .)");
  }
  // Meaningful only after the parse, since it goes by how often each option was given. With "-C
  // /srv" before the command, "--dir a" gives /srv/a, "--dir /b" gives /b, and no --dir gives
  // /srv. Without -C the command's own folder is returned as it is, "." by default.
  std::string Resolve(const CLI::Option* own, const std::string& ownFolder) const {
    if (global_->count() == 0) {
      return ownFolder;
    }
    if (own->count() == 0) {
      return globalFolder_;
    }
    // The bytes are passed as char8_t so that the path reads them as UTF-8; from a plain string,
    // Windows would use its narrow code page.
    const std::filesystem::path ownPath(std::u8string(ownFolder.begin(), ownFolder.end()));
    if (ownPath.is_absolute()) {
      return ownFolder;
    }
    const std::u8string joined =
        (std::filesystem::path(std::u8string(globalFolder_.begin(), globalFolder_.end())) / ownPath)
            .u8string();
    return {joined.begin(), joined.end()};
  }
  // A file named on the command line: a relative name is taken inside the folder given
  // before the command, as if psrl had started there (as git -C does).
  std::string ResolveFile(const std::string& file) const {
    // The command's own --dir plays no part here: "psrl -C /srv report --dir a --output r.txt"
    // names /srv/r.txt, not a file in /srv/a.
    const std::filesystem::path path(std::u8string(file.begin(), file.end()));
    if (global_->count() == 0 || path.is_absolute()) {
      return file;
    }
    const std::u8string joined =
        (std::filesystem::path(std::u8string(globalFolder_.begin(), globalFolder_.end())) / path)
            .u8string();
    return {joined.begin(), joined.end()};
  }

 private:
  std::string globalFolder_;
  // Owned by the CLI::App, so it is valid only while that lives.
  CLI::Option* global_ = nullptr;
};

// Describes the command line to CLI11, checks the command word, cuts off hold's command, parses,
// and then answers help or runs one command. The option structs are declared first because CLI11
// binds references to their fields and fills them during the parse. The result is the exit status;
// a ToolError passes through to main.
int Run(std::vector<std::string> words) {
  CheckOptions check;
  StatusOptions status;
  ReportOptions report;
  SessionsOptions sessions;
  AddOptions add;
  HoldOptions hold;
  SwitchOptions switchOptions;
  // This and switchState are plain strings that are copied into their optional fields only if the
  // option was given, so that "not given" stays distinct from any text.
  std::string bufferSize;
  std::string switchState;
  std::string helpTopic;

  CLI::App app{"Reports finished game sessions from a session store, as the library's GetPSR does",
               "psrl"};
  // Exactly one command is parsed in a run. The end of this function relies on that when it runs
  // hold without testing for it.
  app.require_subcommand(1);
  // CLI11 answers --version by throwing with a success code, which the handler around the parse
  // deals with.
  app.set_version_flag("--version", std::string("psrl ") + PSRL_VERSION_STRING,
                       "Show the version of psrl and exit");
  // The JSON version in this text is a literal and has to follow kJsonVersion.
  app.footer(
      "Each command works on a folder holding psrl.ini and plg.dat as they lie beside the\n"
      "library: -C DIR before the command, --dir DIR after it, or the current folder.\n"
      "JSON output (--json) is one document with a \"version\" field, now 1.\n"
      "\n"
      "Exit status:\n"
      "  0  done; an empty or missing session store is no failure\n"
      "  1  the command could not do its job: a missing folder, an unreadable file, a\n"
      "     store it may not change, an --output it must not write, a session held by\n"
      "     another process; for check: it found problems\n"
      "  2  the command line is malformed\n"
      "  3  switch (showing it): reporting is off\n"
      "  hold NAME... -- COMMAND exits with COMMAND's status; 126 when COMMAND cannot\n"
      "  be run, 127 when it is not found");
  // Registers -C on the main app, apart from the --dir that the commands working on a folder add
  // for themselves.
  FolderChoice folders(app);
  // The word the README and the messages use.
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  // The app owns its subcommands; the pointers are kept to ask after the parse which one was
  // given.
  auto* checkCommand = app.add_subcommand(
      "check",
      "Say what the library will not see in DIR's files as written, with line numbers; "
      "changes nothing");
  auto* checkDir =
      FolderChoice::AddTo(checkCommand, check.folder, "Folder of psrl.ini and plg.dat");
  checkCommand->add_flag("--json", check.json, "Show the findings as JSON");
  checkCommand->footer(
      "Problems, each as FILE:LINE: KIND: what the library makes of it:\n"
      "  ignored-line     a line outside any section, or text after a header's ']'\n"
      "  broken-header    a '[' line without ']': it and the lines after it are keys\n"
      "                   of the section before, and go with it\n"
      "  caught-key       a key under a broken header that the section before reads\n"
      "  unnamed-section  '[]': never listed, reported or removed\n"
      "  wrapped-value    a whole number out of its key's range, which wraps at 32 bits\n"
      "  not-a-number     an integer key whose value is not a whole number\n"
      "  cut-value        a value longer than the library reads\n"
      "  unread-key       a key that the library does not read\n"
      "  twin-key         a second key of one name in a section: the first is read\n"
      "  twin-section     sections the library cannot tell apart: one report takes one\n"
      "  not-text         bytes that are not text in the file's encoding\n"
      "  cut-at-nul       a name or value with a NUL character: read only up to it\n"
      "  missing-key      a session without GameFullPath, GameModuleName or GamingTime,\n"
      "                   which its tally needs\n"
      "  cut-off          a last session that stops mid-line, as a stopped write leaves\n"
      "                   it: a report takes it as finished all the same\n"
      "  utf16-without-bom  UTF-16 text without its byte-order mark: no session is read\n"
      "  switch           an UploadPSR that is not a whole number\n"
      "  switch-ignored   an UploadPSR that the library does not find where or as it is\n"
      "                   written ([Control], '[Ctrl' without ']', 'Upload PSR', a twin)\n"
      "  unchangeable     a store this user may not change: a report delivers nothing\n"
      "  stale-temporary  a file left by a stopped change of the store, psrl.ini or the\n"
      "                   record of delivered sections\n"
      "Live sessions are listed too (reports skip them for now), and the encoding.\n"
      "\n"
      "Exit status: 0 when there is no problem (live sessions are none), 1 when there\n"
      "are problems or the folder cannot be read, 2 for a malformed command line.");

  auto* statusCommand = app.add_subcommand(
      "status",
      "Show the reporting switch as written and as it takes effect, the finished and live "
      "sessions, the store's size and encoding, and whether the store is busy");
  auto* statusDir =
      FolderChoice::AddTo(statusCommand, status.folder, "Folder of psrl.ini and plg.dat");
  statusCommand->add_flag("--json", status.json, "Show the same as JSON");

  auto* reportCommand = app.add_subcommand(
      "report",
      "Run one report over DIR's psrl.ini and plg.dat: lines to standard output (raw "
      "bytes), a summary to standard error; delivered sessions leave the store");
  auto* reportDir =
      FolderChoice::AddTo(reportCommand, report.folder, "Folder of psrl.ini and plg.dat");
  // Numbers such as this one are bound as text, so CLI11 does not judge them and the command
  // receives them as typed.
  reportCommand->add_option("--code-page", report.codePage, "Code page of the lines")
      ->option_text("CP (default: 65001, UTF-8)");
  auto* bufferOption =
      reportCommand->add_option("--buffer-size", bufferSize, "Bytes of the report buffer")
          ->option_text("N (default: room for every line)");
  reportCommand
      ->add_option("--default-user", report.defaultUser,
                   "User id of sessions recorded with UserID 0")
      ->option_text("ID (default: 0)");
  reportCommand->add_flag("--dry-run", report.dryRun,
                          "Show the same lines and summary, and change nothing");
  // Bound straight to an optional, which CLI11 leaves unset when the option is absent.
  reportCommand
      ->add_option("--output", report.output,
                   "Write the lines to FILE instead: a file is replaced whole (a new file, "
                   "flushed, put in its place once the sessions are removed; links followed, "
                   "permissions kept), a device or FIFO written directly. The library's own "
                   "files are refused; a relative FILE is taken inside -C's folder")
      ->option_text("FILE");
  reportCommand->add_flag("--json", report.json,
                          "Show the delivered lines as JSON, one object per line with "
                          "named fields");

  auto* sessionsCommand = app.add_subcommand(
      "sessions", "List the sessions of DIR's plg.dat and the tallies a report would make now");
  auto* sessionsDir =
      FolderChoice::AddTo(sessionsCommand, sessions.folder, "Folder of psrl.ini and plg.dat");
  sessionsCommand
      ->add_option("--default-user", sessions.defaultUser,
                   "User id of sessions recorded with UserID 0")
      ->option_text("ID (default: 0)");
  sessionsCommand->add_flag("--json", sessions.json,
                            "Show the same as JSON: one object per session and per tally");

  auto* switchCommand = app.add_subcommand(
      "switch", "Show the reporting switch (UploadPSR in DIR's psrl.ini), or set it on or off");
  auto* switchDir = FolderChoice::AddTo(switchCommand, switchOptions.folder, "Folder of psrl.ini");
  auto* stateOption = switchCommand->add_option(
      "STATE", switchState, "on or off, in any case; without it, show the switch");
  switchCommand->footer(
      "Exit status when showing the switch: 0 when reporting is on, 3 when it is off (as\n"
      "systemctl is-enabled), so that a script can test it. Setting it exits 0.");

  auto* addCommand = app.add_subcommand(
      "add", "Write (or update) session NAME in DIR's plg.dat, as the recorder does");
  auto* addDir = FolderChoice::AddTo(addCommand, add.folder, "Folder of plg.dat");
  // Positionals are filled in the order they are added, so the first word is the name and the rest
  // become KEYS.
  addCommand->add_option("NAME", add.name, "Section name of the session")->required();
  addCommand->add_option("KEYS", add.pairs, "Keys to set, e.g. UserID=7 GamingTime=300")
      ->option_text("KEY=VALUE ...");

  auto* holdCommand = app.add_subcommand(
      kHoldName,
      "Keep sessions live, so that reports skip them, until COMMAND exits (then exit "
      "with its status) or, without a command, until interrupted");
  // As a required list it needs at least one name.
  holdCommand->add_option("NAME", hold.names, "Section names of the sessions")->required();
  holdCommand->footer(
      "Usage: psrl hold NAME... [-- COMMAND [ARGUMENT...]]\n"
      "\n"
      "A hold is seen machine-wide: a session is held by its name alone, as its recorder\n"
      "holds it, so every report on this machine skips it, whatever folder its store is in.\n"
      "\n"
      "Exit status: COMMAND's; 126 when COMMAND cannot be run, 127 when it is not found;\n"
      "without a command 0 once interrupted; 1 when a name is held by another process.");

  auto* helpCommand = app.add_subcommand("help", "Show this help, or the help of COMMAND");
  // Any word is accepted here; findCommand checks it after the parse, so that the message can list
  // the commands.
  helpCommand->add_option("COMMAND", helpTopic, "The command to explain");

  // CLI11 would only say that a subcommand is required.
  const std::vector<CLI::App*> commands = {checkCommand,    statusCommand, reportCommand,
                                           sessionsCommand, switchCommand, addCommand,
                                           holdCommand,     helpCommand};
  // One group puts them all under a single heading in the help.
  for (CLI::App* command : commands) {
    command->group("Commands");
  }
  // Uses CLI11's own name matching, so the check before the parse and the help topics accept the
  // names that the parser accepts. Gives null when nothing matches.
  const auto findCommand = [&commands](const std::string& name) -> CLI::App* {
    const auto found = std::find_if(commands.begin(), commands.end(), [&](const CLI::App* command) {
      return command->check_name(name);
    });
    return found == commands.end() ? nullptr : *found;
  };
  const size_t commandIndex = CommandIndex(words);
  if (commandIndex >= words.size()) {
    throw UsageError(std::string("no command given; the commands are ") + kCommandList);
  }
  // A word that starts with '-' is left to CLI11: in "psrl --help" CommandIndex stops at 1, and
  // that word is no mistaken command name.
  if (commandIndex < words.size() && !words[commandIndex].starts_with('-') &&
      findCommand(words[commandIndex]) == nullptr) {
    throw UsageError("unknown command '" + words[commandIndex] + "'; the commands are " +
                     kCommandList);
  }
  // `words` is moved from here and must not be used below. The split has to come before the parse,
  // which then sees only the names.
  std::vector<std::string> arguments = SplitHoldCommand(std::move(words), hold.command);
  // CLI11 takes an argv-style array, so this holds pointers into the strings of `arguments`, which
  // must not change until the parse is over. The program name is still the first element.
  std::vector<char*> parsed;
  parsed.reserve(arguments.size());
  for (auto& argument : arguments) {
    parsed.push_back(argument.data());
  }
  try {
    app.parse(static_cast<int>(parsed.size()), parsed.data());
  } catch (const CLI::ParseError& error) {
    // Requests for help or the version arrive as exceptions too. For these app.exit prints the
    // text and returns 0; real errors are printed below and all return kExitUsageError in place of
    // CLI11's own codes.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(error);
    }
    std::cerr << "psrl: " << error.what() << '\n' << kHint << '\n';
    return kExitUsageError;
  }

  if (helpCommand->parsed()) {
    if (helpTopic.empty()) {
      // The formatter is asked directly because app.help() would hand over to the parsed
      // subcommand, which is "help" itself.
      std::cout << app.get_formatter()->make_help(&app, "psrl", CLI::AppFormatMode::Normal);
      return 0;
    }
    const CLI::App* const topic = findCommand(helpTopic);
    if (topic == nullptr) {
      throw UsageError("help: unknown command '" + helpTopic + "'; the commands are " +
                       kCommandList);
    }
    // The argument goes before the topic's own name in the usage line, as in "psrl report".
    std::cout << topic->help("psrl");
    return 0;
  }
  // The commands that only read leave the folder as it is, even the temporary files that a
  // stopped change left: only a change of the store tidies them away.
  const bool onlyReads = checkCommand->parsed() || statusCommand->parsed() ||
                         sessionsCommand->parsed() ||
                         (switchCommand->parsed() && stateOption->count() == 0) ||
                         (reportCommand->parsed() && report.dryRun);
  // Has to be set before a command runs. A report without --dry-run, a switch with STATE, add and
  // hold pass false.
  profile::KeepStaleTemporaries(onlyReads);
  if (checkCommand->parsed()) {
    check.folder = folders.Resolve(checkDir, check.folder);
    return RunCheckCommand(check);
  }
  if (statusCommand->parsed()) {
    status.folder = folders.Resolve(statusDir, status.folder);
    return RunStatusCommand(status);
  }
  if (reportCommand->parsed()) {
    report.folder = folders.Resolve(reportDir, report.folder);
    // Only a given name is resolved; an unset one must stay unset, as that selects standard
    // output.
    if (report.output) {
      report.output = folders.ResolveFile(*report.output);
    }
    // The count decides, not the text, so an empty value is still passed on for the command to
    // judge.
    if (bufferOption->count() > 0) {
      report.bufferSize = bufferSize;
    }
    return RunReportCommand(report);
  }
  if (sessionsCommand->parsed()) {
    sessions.folder = folders.Resolve(sessionsDir, sessions.folder);
    return RunSessionsCommand(sessions);
  }
  if (switchCommand->parsed()) {
    switchOptions.folder = folders.Resolve(switchDir, switchOptions.folder);
    // The same count went into onlyReads above, so showing and setting the switch are told apart
    // alike in both places.
    if (stateOption->count() > 0) {
      switchOptions.state = switchState;
    }
    return RunSwitchCommand(switchOptions);
  }
  if (addCommand->parsed()) {
    add.folder = folders.Resolve(addDir, add.folder);
    return RunAddCommand(add);
  }
  // Only hold is left, as the other commands have returned. It has no folder to resolve, because a
  // session is held by its name alone.
  return RunHoldCommand(hold);
}

}  // namespace
}  // namespace psrl::tool

// Turns an exception into one line on standard error and an exit status. ToolError is caught first
// because it carries its own status; the other handlers fall through to kExitRunFailure at the
// end. The handler for bad_alloc must stand before that for std::exception, its base class, or it
// would not be reached.
int main(int argc, char** argv) {
  try {
    return psrl::tool::Run(psrl::tool::CommandLineWords(argc, argv));
  } catch (const psrl::tool::ToolError& error) {
    std::cerr << "psrl: " << error.what() << '\n';
    return error.exitStatus();
  } catch (const std::bad_alloc&) {
    // A fixed text, so nothing has to be built while memory is short.
    std::cerr << "psrl: out of memory\n";
  } catch (const std::exception& error) {
    std::cerr << "psrl: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "psrl: unexpected failure\n";
  }
  return psrl::tool::kExitRunFailure;
}
