// What the store keeps when a report deletes its sessions: owner, group, mode, POSIX ACL,
// extended attributes and hard links. Where a replacement could not keep them all, the
// store is changed in place instead. Setting these up needs root.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/report_in_folder.h"

namespace psrl::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRecorder = 1234;  // the store's owner, another user than the host
constexpr uid_t kNobody = 65534;   // an unprivileged host
constexpr gid_t kNoGroup = 65534;
const std::string kKept = "; written by the recorder\r\n";

// A POSIX access ACL in the kernel's format (version 2, entries of tag, permissions and
// id), as setfacl -m u:1234:rw- gives it to a file of mode 0644.
std::string AclGrantingRecorderWrite() {
  std::string acl;
  const auto add32 = [&](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) acl += static_cast<char>((value >> shift) & 0xFF);
  };
  const auto entry = [&](uint16_t tag, uint16_t permissions, uint32_t id) {
    acl += static_cast<char>(tag & 0xFF);
    acl += static_cast<char>(tag >> 8);
    acl += static_cast<char>(permissions & 0xFF);
    acl += static_cast<char>(permissions >> 8);
    add32(id);
  };
  constexpr uint32_t kUndefinedId = UINT32_MAX;
  add32(2);
  entry(0x01, 6, kUndefinedId);  // owner rw-
  entry(0x02, 6, kRecorder);     // user 1234 rw-
  entry(0x04, 4, kUndefinedId);  // group r--
  entry(0x10, 6, kUndefinedId);  // mask rw-
  entry(0x20, 4, kUndefinedId);  // other r--
  return acl;
}

std::string Attribute(const fs::path& file, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<size_t>(size));
  return size < 0 ? "<none>" : value;
}

// Reports `folder` in a child process that runs as `user`; true when the report delivered
// `lines`.
bool ReportAs(uid_t user, gid_t group, const fs::path& folder, const std::string& lines) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(user, user, user) != 0) {
      _exit(2);
    }
    const FolderReport report = ReportFolder(folder);
    _exit(report.text == lines ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(StoreMetadataTest, TheStoreKeepsWhatItWasGiven) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "setting up other owners and ACLs needs root";
  }
  struct Case {
    const char* name;
    std::function<void(const fs::path& store)> make;
    bool asNobody;  // the report runs as an unprivileged user
    bool replaced;  // a new file takes the name; otherwise the store changes in place
    std::function<void(const fs::path& store)> check;
  };
  const Case cases[] = {
      {"a POSIX ACL",
       [](const fs::path& store) {
         const std::string acl = AclGrantingRecorderWrite();
         ASSERT_EQ(setxattr(store.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
             << "no ACLs here: " << std::strerror(errno);
       },
       false, true,
       [](const fs::path& store) {
         EXPECT_EQ(Attribute(store, "system.posix_acl_access"), AclGrantingRecorderWrite());
       }},
      {"a user attribute",
       [](const fs::path& store) {
         ASSERT_EQ(setxattr(store.c_str(), "user.recorder", "v2", 2, 0), 0) << std::strerror(errno);
       },
       false, true,
       [](const fs::path& store) { EXPECT_EQ(Attribute(store, "user.recorder"), "v2"); }},
      {"another owner, reported by root",
       [](const fs::path& store) { ASSERT_EQ(chown(store.c_str(), kRecorder, kRecorder), 0); },
       false, true, nullptr},
      // The host may not give the file away: the store changes in place.
      {"another owner, reported by nobody",
       [](const fs::path& store) {
         ASSERT_EQ(chown(store.c_str(), kRecorder, kNoGroup), 0);
         ASSERT_EQ(chmod(store.c_str(), 0664), 0);
       },
       true, false, nullptr},
      // Both names keep seeing one file.
      {"a hard link",
       [](const fs::path& store) {
         fs::create_hard_link(store, store.parent_path() / "other-name.dat");
       },
       false, false,
       [](const fs::path& store) {
         EXPECT_EQ(fs::hard_link_count(store), 2U);
         EXPECT_EQ(ReadFileBytes(store.parent_path() / "other-name.dat"), kKept);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::all);  // an unprivileged host may write in it
    const fs::path store = folder / "plg.dat";
    WriteFileBytes(store, kKept + StoreBytes({SessionAt("S", "/p/")}));
    ASSERT_EQ(chmod(store.c_str(), 0644), 0);
    c.make(store);
    if (::testing::Test::HasFatalFailure()) return;
    struct stat before {};
    ASSERT_EQ(stat(store.c_str(), &before), 0);

    if (c.asNobody) {
      EXPECT_TRUE(ReportAs(kNobody, kNoGroup, folder.path(), LineOf("/p/")));
    } else {
      EXPECT_EQ(ReportFolder(folder.path()).text, LineOf("/p/"));
    }

    EXPECT_EQ(ReadFileBytes(store), kKept);
    struct stat after {};
    ASSERT_EQ(stat(store.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.check) c.check(store);
    std::vector<std::string> entries = FolderEntriesBesideTheRecord(folder.path());
    std::erase(entries, "other-name.dat");
    EXPECT_EQ(entries, std::vector<std::string>{"plg.dat"});
  }
}

}  // namespace
}  // namespace psrl::testing
