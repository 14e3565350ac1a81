// A C host whose address space barely exceeds what it maps: with each of a range of
// limits the call delivers fewer lines or none, and never kills its host; no session is
// lost on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/report_in_folder.h"
#include "support/run_program.h"

namespace psrl::testing {
namespace {

namespace fs = std::filesystem;

TEST(AddressLimitTest, ATightAddressSpaceNeverKillsTheHost) {
  TempFolder folder;
  const fs::path store = folder / "plg.dat";
  constexpr int kSessions = 40000;  // one game each: a tally per session
  StoreContent sessions;
  for (int i = 0; i < kSessions; ++i) {
    const std::string number = std::to_string(i);
    sessions.push_back(
        SessionAt(std::string("S").append(number), std::string("/p").append(number).append("/")));
  }
  WriteFileBytes(store, StoreBytes(sessions));
  fs::copy_file(PSRL_LIBRARY_PATH, folder / "libpsrl.so");
  const std::string library = (folder / "libpsrl.so").string();
  const std::string output = (folder / "delivered").string();

  for (int headroomKib = 1024; headroomKib <= 64 * 1024; headroomKib += 3 * 1024) {
    SCOPED_TRACE("headroom " + std::to_string(headroomKib) + " KiB");
    EXPECT_EQ(
        RunProgram(PSRL_ADDRESS_LIMIT_HOST_PATH, {library, std::to_string(headroomKib), output}),
        0);
  }
  // Without a limit the rest comes out.
  for (int call = 0; call < 100 && !ReadFileBytes(store).empty(); ++call) {
    ASSERT_EQ(RunProgram(PSRL_ADDRESS_LIMIT_HOST_PATH, {library, "16777216", output}), 0);
  }
  std::map<std::string, int> times;
  const std::string delivered = ReadFileBytes(output);
  for (size_t at = 0; at < delivered.size();) {
    const size_t end = delivered.find("\r\n", at) + 2;
    ++times[delivered.substr(at, end - at)];
    at = end;
  }
  int missing = 0;
  for (const StoreSection& session : sessions) {
    if (times[LineOf(session.keys[3].second)] == 0) ++missing;
  }
  EXPECT_EQ(missing, 0) << "sessions lost";
}

}  // namespace
}  // namespace psrl::testing
