// A C host whose file-size limit is below its store's size: the replacement of the store
// fails cleanly instead of SIGXFSZ ending the host, and no line is handed over. The store
// stays as it was, no temporary file stays behind, and the sessions come out once the
// limit is lifted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/report_in_folder.h"
#include "support/run_program.h"

namespace psrl::testing {
namespace {

namespace fs = std::filesystem;

TEST(FileSizeLimitTest, AWriteBeyondTheLimitFailsCleanly) {
  TempFolder folder;
  const fs::path store = folder / "plg.dat";
  StoreContent sessions;
  for (int i = 0; i < 200; ++i) {
    const std::string number = std::to_string(i);
    sessions.push_back(
        SessionAt(std::string("S").append(number), std::string("/p").append(number).append("/")));
  }
  // What stays after the sessions are deleted is larger than the lower limits too.
  // GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary: appended instead.
  const std::string kept =
      std::string("; written by the recorder ").append(20000, '-').append("\r\n");
  const std::string bytes = kept + StoreBytes(sessions);
  WriteFileBytes(store, bytes);
  fs::copy_file(PSRL_LIBRARY_PATH, folder / "libpsrl.so");
  const std::string library = (folder / "libpsrl.so").string();
  const std::vector<std::string> entries = {"libpsrl.so", "plg.dat"};

  for (const size_t limit : {size_t{1}, size_t{4096}, kept.size() - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " bytes, store " +
                 std::to_string(bytes.size()));
    // 128 + 25 would be SIGXFSZ. Neither a new file nor a change in place can be written
    // under the limit, so no line is handed over (4): its sessions could not be removed.
    EXPECT_EQ(RunProgram(PSRL_FILE_SIZE_LIMIT_HOST_PATH, {library, std::to_string(limit)}), 4);
    EXPECT_EQ(ReadFileBytes(store), bytes);
    EXPECT_EQ(FolderEntries(folder.path()), entries);
  }
  EXPECT_EQ(RunProgram(PSRL_FILE_SIZE_LIMIT_HOST_PATH, {library, std::to_string(bytes.size())}), 0);
  EXPECT_EQ(ReadFileBytes(store), kept);
  EXPECT_EQ(FolderEntries(folder.path()),
            (std::vector<std::string>{"libpsrl.so", "plg.dat", kDeliveredRecord}));
}

}  // namespace
}  // namespace psrl::testing
