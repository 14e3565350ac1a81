// The engine beside a writer that ignores the store's lock, as the recorder's profile
// functions do: such a writer reads the whole file, changes its copy and writes it all
// back, so one that read the store before a run's change may write the deleted sections
// back after the run has ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/profile_functions.h"
#include "support/temp_folder.h"

namespace psrl::testing {
namespace {

std::vector<std::u16string> SectionNames(const std::u16string& file) {
  std::vector<char16_t> buffer(4096);
  const uint32_t length = files::PrivateProfileSectionNames(
      buffer.data(), static_cast<uint32_t>(buffer.size()), file.c_str());
  std::vector<std::u16string> names;
  for (uint32_t at = 0; at < length; at += static_cast<uint32_t>(names.back().size()) + 1) {
    names.emplace_back(buffer.data() + at);
  }
  return names;
}

// One report's run under the store's lock.
class LockedRun {
 public:
  explicit LockedRun(const std::u16string& store) {
    EXPECT_EQ(files::LockStore(store.c_str(), 5000), files::LockOutcome::kLocked);
    files::BeginRun();
  }
  ~LockedRun() {
    EXPECT_EQ(files::EndRun(), 0U);
    files::UnlockStore();
  }
  LockedRun(const LockedRun&) = delete;
  LockedRun& operator=(const LockedRun&) = delete;
};

// The next runs delete the sections that came back exactly as they were read, before they
// list anything, also when runs that found nothing to delete came between; what the late
// writer added or changed stays.
TEST(LateWriterTest, TheNextRunsDeleteWhatAWriterIgnoringTheLockWroteBack) {
  struct WriteBack {
    const char* what;
    int runsBetween;      // runs before the late writer writes, which find nothing to delete
    const char* written;  // the file then, as the late writer leaves it
    std::vector<std::u16string> listed;
    const char* after;  // the file after the next run
  };
  const std::vector<WriteBack> cases = {
      {"the deleted section as it was read, and one added",
       0,
       "[keep]\r\nk=1\r\n[gone]\r\nk=2\r\n[new]\r\nk=3\r\n",
       {u"keep", u"new"},
       "[keep]\r\nk=1\r\n[new]\r\nk=3\r\n"},
      {"the deleted section as it was read, after two runs",
       2,
       "[keep]\r\nk=1\r\n[gone]\r\nk=2\r\n",
       {u"keep"},
       "[keep]\r\nk=1\r\n"},
      {"the deleted section changed",
       0,
       "[keep]\r\nk=1\r\n[gone]\r\nk=20\r\n",
       {u"keep", u"gone"},
       "[keep]\r\nk=1\r\n[gone]\r\nk=20\r\n"},
  };
  for (const WriteBack& row : cases) {
    SCOPED_TRACE(row.what);
    const TempFolder folder;  // a store of its own: what a run deleted is remembered by path
    const std::u16string store = ToU16(folder / "plg.dat");
    WriteFileBytes(folder / "plg.dat", "[keep]\r\nk=1\r\n[gone]\r\nk=2\r\n");
    {
      const LockedRun run(store);
      char16_t value[8] = {};
      EXPECT_EQ(files::PrivateProfileString(u"gone", u"k", u"", value, 8, store.c_str()), 1U);
      EXPECT_TRUE(files::PrivateProfileDeleteSection(u"gone", store.c_str()));
    }
    ASSERT_EQ(ReadFileBytes(folder / "plg.dat"), "[keep]\r\nk=1\r\n");
    for (int run = 0; run < row.runsBetween; ++run) {
      const LockedRun between(store);
      EXPECT_EQ(SectionNames(store), std::vector<std::u16string>{u"keep"});
    }
    WriteFileBytes(folder / "plg.dat", row.written);
    {
      const LockedRun run(store);
      EXPECT_EQ(SectionNames(store), row.listed);
    }
    EXPECT_EQ(ReadFileBytes(folder / "plg.dat"), row.after);
  }
}

}  // namespace
}  // namespace psrl::testing
