// Reports whose tallies are gathered in several passes (a small budget of memory for
// tallies) against reports of one pass: the same lines in the same order, the same result,
// and the same store afterwards, whatever fits into the buffer.
#include <gtest/gtest.h>

#include <string>

#include "platform/held_session.h"
#include "support/report_in_folder.h"

namespace psrl::testing {
namespace {

TEST(ReportPassesTest, PassesDeliverWhatOnePassDelivers) {
  // Tallies of several sessions and of one, with paths of every length, a twin of a
  // session's name (taken by a later call) and a live session.
  std::string store = "; kept\r\n";
  for (int i = 0; i < 40; ++i) {
    const int game = i % 17;
    store += "[s" + std::to_string(i) + "]\r\nUserID=" + std::to_string(1 + i % 2) +
             "\r\nGameFullPath=/g" + std::to_string(game) + std::string(game * 29 % 200, 'p') +
             "/\r\nGameName=G" + std::to_string(i) + "\r\nStartTime=" + std::to_string(90 - i) +
             "\r\nGamingTime=" + std::to_string(i) + "\r\n";
  }
  const std::string tag = ToUtf8(SessionTag());
  store += "[S7]\r\nUserID=1\r\nGamingTime=3\r\n[" + tag + "live]\r\nUserID=1\r\nGamingTime=9\r\n";
  const platform::HeldSession live(SessionTag() + u"live");
  ASSERT_TRUE(live.valid());
  for (const int32_t bufferSize : {1, 300, 2000, 1 << 16}) {
    TempFolder whole;
    WriteFileBytes(whole / "plg.dat", store);
    const FolderReport expected = ReportFolder(whole.path(), bufferSize);
    const std::string expectedStore = ReadFileBytes(whole / "plg.dat");
    for (const size_t budget : {size_t{1}, size_t{2500}, size_t{8000}}) {
      SCOPED_TRACE("buffer " + std::to_string(bufferSize) + ", budget " + std::to_string(budget));
      TempFolder folder;
      WriteFileBytes(folder / "plg.dat", store);
      const FolderReport report = ReportFolder(folder.path(), bufferSize, 0, budget);
      EXPECT_EQ(report.text, expected.text);
      EXPECT_EQ(report.result, expected.result);
      EXPECT_EQ(ReadFileBytes(folder / "plg.dat"), expectedStore);
      EXPECT_EQ(report.summary.gathering.sessionsMerged, 40U);
      EXPECT_EQ(report.summary.emission.sessionsRemoved, expected.summary.emission.sessionsRemoved);
    }
  }
}

}  // namespace
}  // namespace psrl::testing
