#include <process.h>
#include <windows.h>

#include <filesystem>

#include "support/run_program.h"

namespace psrl::testing {

StartedProgram::StartedProgram(const std::string& program,
                               const std::vector<std::string>& arguments) {
  // _wspawnv joins the words with spaces: each is quoted (the tests' words hold no quotes).
  std::vector<std::wstring> words = {L"\"" + std::filesystem::path(program).wstring() + L"\""};
  for (const auto& argument : arguments) {
    words.push_back(L"\"" + std::filesystem::path(argument).wstring() + L"\"");
  }
  std::vector<const wchar_t*> argv;
  argv.reserve(words.size() + 1);
  for (const auto& word : words) {
    argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  // With _P_NOWAIT the result is the new process's handle.
  const intptr_t process =
      _wspawnv(_P_NOWAIT, std::filesystem::path(program).wstring().c_str(), argv.data());
  if (process != -1) process_ = process;
}

StartedProgram::~StartedProgram() {
  Kill();
  Wait();
}

void StartedProgram::Kill() {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): _wspawnv hands the handle over as a number
  if (process_ != kNone) TerminateProcess(reinterpret_cast<HANDLE>(process_), kKilled);
}

int StartedProgram::Wait() {
  if (process_ == kNone) return status_;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): as above
  const auto handle = reinterpret_cast<HANDLE>(process_);
  DWORD code = 0;
  const bool ended =
      WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(handle, &code);
  CloseHandle(handle);
  process_ = kNone;
  status_ = ended ? static_cast<int>(code) : -1;
  return status_;
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  return StartedProgram(program, arguments).Wait();
}

}  // namespace psrl::testing
