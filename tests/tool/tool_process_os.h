// The operating system's half of running psrl (tool_process_posix.cpp or
// tool_process_win32.cpp): starting it with its output in two pipes, reading them,
// waiting for it and stopping it. Processes and pipes are kept as ints (a pid or file
// descriptor; a Windows handle, which has 32 significant bits); -1 is none.
#pragma once

#include <string>
#include <vector>

#include "tool/tool_process.h"

namespace psrl::testing {

struct StartedTool {
  int process = -1;
  int outPipe = -1;  // the read ends of its standard output and error
  int errPipe = -1;
};

// Starts psrl with `arguments`, its standard output and error going into two pipes.
StartedTool StartTool(const std::vector<std::string>& arguments);

// Appends one chunk from `pipe` to `text`; false at its end.
bool ReadChunk(int pipe, std::string& text);

// Reads both pipes to their ends (so that neither fills while the other is read), closes
// them and sets them to -1.
void Drain(int& outPipe, int& errPipe, ToolOutcome& outcome);

// Waits for the process to end and returns its exit status.
int WaitForExit(int process);

// Ends the process at once and waits for it.
void Kill(int process);

void ClosePipe(int pipe);

// Asks the process to stop, as a termination request from the system does.
void RequestStop(int process);

}  // namespace psrl::testing
