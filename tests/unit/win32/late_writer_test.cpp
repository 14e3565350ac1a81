// The engine beside a writer that ignores the store's lock, as the recorder's profile
// functions do: such a writer reads the whole file, changes its copy and writes it all
// back, so one that read the store before a run's change may write the deleted sections
// back after the run has ended.
#include <gtest/gtest.h>
#include <windows.h>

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

// One report's run under the store's lock. A dropped one makes none of its changes, as
// when its lines could not be handed over; one that is to fail must fail to make them.
class LockedRun {
 public:
  enum class End { kChanges, kDropped, kFails };
  explicit LockedRun(const std::u16string& store, End end = End::kChanges) : end_(end) {
    EXPECT_EQ(files::LockStore(store.c_str(), 5000), files::LockOutcome::kLocked);
    files::BeginRun();
  }
  ~LockedRun() {
    const uint32_t error = files::EndRun(end_ != End::kDropped);
    if (end_ == End::kFails) {
      EXPECT_NE(error, 0U);
    } else {
      EXPECT_EQ(error, 0U);
    }
    files::UnlockStore();
  }
  LockedRun(const LockedRun&) = delete;
  LockedRun& operator=(const LockedRun&) = delete;

 private:
  End end_;
};

// The next runs delete the sections that came back exactly as they were read, before they
// list anything, also when runs that found nothing to delete, runs that were dropped, runs
// whose change failed, or runs that read another file first came between; what the late
// writer added or changed stays.
TEST(LateWriterTest, TheNextRunsDeleteWhatAWriterIgnoringTheLockWroteBack) {
  struct WriteBack {
    const char* what;
    int runsBetween;      // runs before the late writer writes, which list the store
    const char* written;  // the file then, as the late writer leaves it
    std::vector<std::u16string> listed;
    const char* after;  // the file after the next run
    // How the runs between end; one that is to fail deletes [keep] in a read-only store.
    LockedRun::End betweenEnd = LockedRun::End::kChanges;
    bool otherFileFirst = false;  // the runs between read another file before the store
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
      {"the deleted section as it was read, after a dropped run",
       1,
       "[keep]\r\nk=1\r\n[gone]\r\nk=2\r\n",
       {u"keep"},
       "[keep]\r\nk=1\r\n",
       LockedRun::End::kDropped},
      {"the deleted section as it was read, after a run whose change failed",
       1,
       "[keep]\r\nk=1\r\n[gone]\r\nk=2\r\n",
       {u"keep"},
       "[keep]\r\nk=1\r\n",
       LockedRun::End::kFails},
      {"the deleted section as it was read, after a run that read another file first",
       1,
       "[keep]\r\nk=1\r\n[gone]\r\nk=2\r\n",
       {u"keep"},
       "[keep]\r\nk=1\r\n",
       LockedRun::End::kChanges,
       true},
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
    const auto* wideStore = reinterpret_cast<const wchar_t*>(store.c_str());
    for (int run = 0; run < row.runsBetween; ++run) {
      const bool fails = row.betweenEnd == LockedRun::End::kFails;
      // A store marked read-only is not changed.
      if (fails) {
        ASSERT_TRUE(SetFileAttributesW(wideStore, FILE_ATTRIBUTE_READONLY));
      }
      {
        const LockedRun between(store, row.betweenEnd);
        if (row.otherFileFirst) {
          const std::u16string other = ToU16(folder / "other.ini");
          char16_t value[8] = {};
          EXPECT_EQ(files::PrivateProfileString(u"s", u"k", u"", value, 8, other.c_str()), 0U);
        }
        EXPECT_EQ(SectionNames(store), std::vector<std::u16string>{u"keep"});
        if (fails) {
          EXPECT_TRUE(files::PrivateProfileDeleteSection(u"keep", store.c_str()));
        }
      }
      ASSERT_TRUE(SetFileAttributesW(wideStore, FILE_ATTRIBUTE_NORMAL));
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
