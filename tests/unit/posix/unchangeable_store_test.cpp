// A store that the host may not change: a line is handed over only once its sessions are
// gone, so such a call delivers nothing, changes nothing and says why in errno; once the
// store can be changed, each session comes out once. Permission bits do not bind root:
// these cases skip themselves there, and CI runs them again as an unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/deployed_library.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::testing {
namespace {

StoreSection Session(const std::string& name) {
  return {name, {{"UserID", "5"}, {"GameFullPath", "/g/" + name}, {"GamingTime", "7"}}};
}
std::string LineOf(const std::string& name) { return "5;;;/g/" + name + ";;7;7;1;1;0\r\n"; }

struct PermissionCase {
  const char* what;
  mode_t folderMode;
  mode_t storeMode;
  bool delivers;  // whether the call can change the store (in place, in a read-only folder)
};

TEST(UnchangeableStoreTest, NothingIsHandedOverWhenTheStoreCannotBeChanged) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not bind root; CI runs this as an unprivileged user";
  }
  const PermissionCase cases[] = {
      {"read-only folder, writable store: changed in place", 0555, 0644, true},
      {"read-only store in a writable folder", 0755, 0444, false},
      {"read-only store in a read-only folder", 0555, 0444, false},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const LoadedLibrary library(folder.path(), kLibraryFileName);
    const auto store = folder / "plg.dat";
    WriteStore(store, {Session("a"), Session("b")});
    const std::string before = ReadFileBytes(store);
    ASSERT_EQ(chmod(store.c_str(), c.storeMode), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), c.folderMode), 0);

    const CallOutcome first = CallWithGuard(library.getPsr(), {});
    const CallOutcome second = CallWithGuard(library.getPsr(), {});
    if (c.delivers) {
      EXPECT_EQ(first.text, LineOf("a") + LineOf("b"));
      EXPECT_EQ(first.lastError, 0U);
      EXPECT_EQ(second.text, "");  // gone from the store, not only handed over
    } else {
      for (const CallOutcome& call : {first, second}) {
        EXPECT_EQ(call.text, "");
        EXPECT_EQ(call.written, 0);
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.lastError, static_cast<uint32_t>(EACCES));
      }
      EXPECT_EQ(ReadFileBytes(store), before);
    }

    // Once the store may be changed, what is left comes out once.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(store.c_str(), 0644), 0);
    const CallOutcome later = CallWithGuard(library.getPsr(), {});
    EXPECT_EQ(later.text, c.delivers ? "" : LineOf("a") + LineOf("b"));
    EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, "");
  }
}

}  // namespace
}  // namespace psrl::testing
