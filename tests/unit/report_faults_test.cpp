// Whole reports while the file system fails, at every point where one of the file layer's
// system calls can fail (those of the record of delivered sessions among them), on every
// platform: whatever fails, the call returns, the store loses exactly the sessions whose
// lines were delivered (a line is handed over only once its session is gone), no
// temporary file stays behind, and a later run without faults, after a stale copy of the
// whole store was written back, delivers every session left and none that the record
// holds: a record that could not be written only forgets, it never loses a session.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/report_in_folder.h"
#include "support/system_call_faults.h"

namespace psrl::testing {
namespace {

// Three sessions, and a line before the first section that stays, so that every
// replacement has bytes to write.
class ReportFaultTest : public ::testing::Test {
 protected:
  static constexpr unsigned kAll = 0b111;

  // The sessions whose bit is set in `mask`, in store order.
  static StoreContent SessionsIn(unsigned mask) {
    const StoreSection all[] = {SessionAt("S1", "/a/"), SessionAt("S2", "/b/"),
                                SessionAt("S3", "/c/")};
    StoreContent sessions;
    for (unsigned i = 0; i < 3; ++i) {
      if ((mask & (1U << i)) != 0) sessions.push_back(all[i]);
    }
    return sessions;
  }
  static std::string StoreWith(unsigned mask) { return kKept + StoreBytes(SessionsIn(mask)); }
  static std::string LinesOf(unsigned mask) {
    const char* const paths[] = {"/a/", "/b/", "/c/"};
    std::string lines;
    for (unsigned i = 0; i < 3; ++i) {
      if ((mask & (1U << i)) != 0) lines += LineOf(paths[i]);
    }
    return lines;
  }
  // The subset whose form `value` has, if any.
  template <typename Value, typename Form>
  static std::optional<unsigned> SubsetOf(const Value& value, Form form) {
    for (unsigned mask = 0; mask <= kAll; ++mask) {
      if (form(mask) == value) return mask;
    }
    return std::nullopt;
  }
  // The sessions the store holds. On Linux its bytes must be the old ones less whole
  // sections; on Windows its sections are compared as the profile functions read them,
  // since a deletion in place (no room for a new file) leaves blank nameless sections.
  static std::optional<unsigned> SessionsLeftIn(const std::filesystem::path& store) {
#if defined(_WIN32)
    return SubsetOf(ReadStore(store), SessionsIn);
#else
    return SubsetOf(ReadFileBytes(store), StoreWith);
#endif
  }

  // The sessions whose names the folder's record holds.
  static unsigned RecordedOf(const std::filesystem::path& folder) {
    unsigned mask = 0;
    for (const std::u16string& name : RecordedSections(folder)) {
      for (unsigned i = 0; i < 3; ++i) {
        if (name == std::u16string{u'S', static_cast<char16_t>(u'1' + i)}) mask |= 1U << i;
      }
    }
    return mask;
  }

  static inline const std::string kKept = "; written by the recorder\r\n";
};

TEST_F(ReportFaultTest, AFailingFileSystemLosesNoSession) {
  FailurePointTally tally;
  for (const std::string& call : SystemCallsToFail()) {
    for (const SystemCallFault& fault : FaultsToInject(call)) {
      const int points = ForEachFailurePoint(fault, [&](const SystemCallFault& injected) {
        TempFolder folder;
        const auto store = folder / "plg.dat";
        WriteFileBytes(store, StoreWith(kAll));
        FolderReport faulty;
        bool reached = false;
        {
          const ScopedSystemCallFaults faults({injected});
          faulty = ReportFolder(folder.path());
          reached = faults.Reached();
        }
        const std::optional<unsigned> delivered = SubsetOf(faulty.text, LinesOf);
        const std::optional<unsigned> left = SessionsLeftIn(store);
        EXPECT_TRUE(delivered) << "lines: " << faulty.text;
        EXPECT_TRUE(left) << "the store is neither the old one nor the old one less sessions";
        if (!delivered || !left) return reached;
        EXPECT_EQ(*left | *delivered, kAll) << "a session was removed but not delivered";
        EXPECT_EQ(*left & *delivered, 0U) << "a line was handed over while its session stayed";
        EXPECT_EQ(FolderEntriesBesideTheRecord(folder.path()), std::vector<std::string>{"plg.dat"});
        const unsigned recorded = RecordedOf(folder.path());
        EXPECT_EQ(recorded & ~*delivered, 0U) << "a session that stayed is recorded as delivered";
        if (IsTransient(injected)) {
          EXPECT_EQ(*delivered, kAll);
          EXPECT_EQ(*left, 0U);
          EXPECT_EQ(recorded, kAll);
        }

        WriteFileBytes(store, StoreWith(kAll));  // a stale copy, written back
        const FolderReport later = ReportFolder(folder.path());
        EXPECT_EQ(later.text, LinesOf(kAll & ~recorded));
        EXPECT_EQ(SessionsLeftIn(store), 0U);
        EXPECT_EQ(FolderEntries(folder.path()),
                  (std::vector<std::string>{"plg.dat", kDeliveredRecord}));
        return reached;
      });
      tally.Add(fault, points);
    }
  }
  tally.Print("whole reports");
}

}  // namespace
}  // namespace psrl::testing
