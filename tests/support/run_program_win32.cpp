#include <process.h>

#include <filesystem>

#include "support/run_program.h"

namespace psrl::testing {

int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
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
  const intptr_t status =
      _wspawnv(_P_WAIT, std::filesystem::path(program).wstring().c_str(), argv.data());
  return static_cast<int>(status);
}

}  // namespace psrl::testing
