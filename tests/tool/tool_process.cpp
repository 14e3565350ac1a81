// Running psrl, over the operating system's half in tool_process_os.h.
#include "tool/tool_process.h"

#include "tool/tool_process_os.h"

namespace psrl::testing {

// Runs psrl as a child process and collects its output and exit status, either in one blocking
// call or in steps through an object that can wait for a text on standard error.
const std::string& ToolPath() {
  static const std::string path = PSRL_TOOL_PATH;
  return path;
}

ToolOutcome RunTool(const std::vector<std::string>& arguments) {
  StartedTool tool = StartTool(arguments);
  ToolOutcome outcome;
  // Drained before the wait: a child blocked on a full pipe would never exit.
  Drain(tool.outPipe, tool.errPipe, outcome);
  outcome.status = WaitForExit(tool.process);
  return outcome;
}

BackgroundTool::BackgroundTool(const std::vector<std::string>& arguments) {
  const StartedTool tool = StartTool(arguments);
  process_ = tool.process;
  outPipe_ = tool.outPipe;
  errPipe_ = tool.errPipe;
}

BackgroundTool::~BackgroundTool() {
  if (process_ != -1) {
    Kill(process_);
  }
  if (outPipe_ != -1) {
    ClosePipe(outPipe_);
  }
  if (errPipe_ != -1) {
    ClosePipe(errPipe_);
  }
}

std::string BackgroundTool::WaitForError(const std::string& text) {
  // Also ends when ReadChunk returns false, so the result may lack the text.
  while (err_.find(text) == std::string::npos && ReadChunk(errPipe_, err_)) {
  }
  return err_;
}

void BackgroundTool::Interrupt() { RequestStop(process_); }

ToolOutcome BackgroundTool::Finish() {
  ToolOutcome outcome;
  // Bytes that WaitForError took from the pipe cannot be read again, so they are carried over.
  outcome.err = err_;
  Drain(outPipe_, errPipe_, outcome);
  outcome.status = WaitForExit(process_);
  // Keeps the destructor from killing a process already waited for.
  process_ = -1;
  return outcome;
}

}  // namespace psrl::testing
