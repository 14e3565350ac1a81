// A store that the host may not change: a line is handed over only once its sessions are
// gone, so such a call delivers nothing, changes nothing and says why in errno; once the
// store can be changed, each session comes out once. Permission bits do not bind root:
// these cases skip themselves there, and CI runs them again as an unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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
      {"a store the host may not read", 0755, 0000, false},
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
    }

    // Once the store may be changed, what is left comes out once.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(store.c_str(), 0644), 0);
    if (!c.delivers) {
      EXPECT_EQ(ReadFileBytes(store), before);
    }
    const CallOutcome later = CallWithGuard(library.getPsr(), {});
    EXPECT_EQ(later.text, c.delivers ? "" : LineOf("a") + LineOf("b"));
    EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, "");
  }
}

// A store that belongs to another user, in a folder of the host's user: the folder would let
// a new file take its place, but that file could not keep the store's owner, so a store its
// mode lets the host write is changed in place, and one it may not write is left alone.
// The folders are made by root: CI's run as an unprivileged user (scripts/run_as_nobody.sh)
// names them in PSRL_TEST_FOREIGN_STORES, each holding a store of sessions "a" and "b".
TEST(UnchangeableStoreTest, AStoreOfAnotherUserKeepsItsOwner) {
  const char* folders = std::getenv("PSRL_TEST_FOREIGN_STORES");
  if (folders == nullptr || geteuid() == 0) {
    GTEST_SKIP() << "needs stores of another user, made by scripts/run_as_nobody.sh";
  }
  const std::string list(folders);
  const std::string writable = list.substr(0, list.find(':'));
  const std::string readOnly = list.substr(list.find(':') + 1);
  struct ForeignCase {
    const std::string& folder;
    bool delivers;
  };
  for (const ForeignCase& c : {ForeignCase{writable, true}, ForeignCase{readOnly, false}}) {
    SCOPED_TRACE(c.folder);
    const std::filesystem::path folder(c.folder);
    const LoadedLibrary library(folder, kLibraryFileName);
    const auto store = folder / "plg.dat";
    struct stat before {};
    ASSERT_EQ(stat(store.c_str(), &before), 0);
    ASSERT_NE(before.st_uid, geteuid());
    const std::string bytes = ReadFileBytes(store);

    const CallOutcome call = CallWithGuard(library.getPsr(), {});
    struct stat after {};
    ASSERT_EQ(stat(store.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (c.delivers) {
      EXPECT_EQ(call.text, LineOf("a") + LineOf("b"));
      EXPECT_EQ(call.lastError, 0U);
      EXPECT_EQ(CallWithGuard(library.getPsr(), {}).text, "");
    } else {
      EXPECT_EQ(call.text, "");
      EXPECT_EQ(call.result, 0);
      EXPECT_EQ(call.lastError, static_cast<uint32_t>(EACCES));
      EXPECT_EQ(ReadFileBytes(store), bytes);
    }
  }
}

}  // namespace
}  // namespace psrl::testing
