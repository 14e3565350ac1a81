// A host whose descriptor table is full, or nearly: the library cannot make the socket it
// tests liveness with, nor perhaps open the store. A session that cannot be told live or
// finished stays in the store, and every call keeps its contract.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/held_session.h"
#include "platform/platform.h"
#include "support/deployed_library.h"
#include "support/store_file.h"
#include "support/temp_folder.h"

namespace psrl::testing {
namespace {

// Takes every free descriptor of the process but `spare`, until it goes.
class DescriptorHog {
 public:
  explicit DescriptorHog(int spare) {
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorHog() {
    for (const int fd : taken_) close(fd);
  }
  DescriptorHog(const DescriptorHog&) = delete;
  DescriptorHog& operator=(const DescriptorHog&) = delete;

 private:
  std::vector<int> taken_;
};

TEST(DescriptorPressureTest, AnEventThatCannotBeProbedIsNotFinished) {
  const platform::HeldSession held(u"held-under-pressure");
  ASSERT_TRUE(held.valid());
  {
    const DescriptorHog hog(0);
    EXPECT_TRUE(platform::NamedEventIsOpen(u"held-under-pressure"));
    EXPECT_TRUE(platform::NamedEventIsOpen(u"never-held"));  // cannot be told
  }
  EXPECT_TRUE(platform::NamedEventIsOpen(u"held-under-pressure"));
  EXPECT_FALSE(platform::NamedEventIsOpen(u"never-held"));
}

StoreSection Session(const std::string& name) {
  return {name, {{"UserID", "5"}, {"GameFullPath", "/g/" + name}, {"GamingTime", "7"}}};
}

// With every number of spare descriptors from none to plenty, no call delivers the live
// session or takes it from the store, and every call keeps its contract.
TEST(DescriptorPressureTest, ALiveSessionStaysWhateverDescriptorsAreLeft) {
  TempFolder folder;
  const LoadedLibrary library(folder.path(), kLibraryFileName);
  const platform::HeldSession live(u"live-under-pressure");
  ASSERT_TRUE(live.valid());
  constexpr int kMostSpare = 12;
  int delivered = 0;
  for (int spare = 0; spare <= kMostSpare; ++spare) {
    SCOPED_TRACE("spare descriptors: " + std::to_string(spare));
    WriteStore(folder / "plg.dat", {Session("live-under-pressure"), Session("done")});
    CallOutcome outcome;
    {
      const DescriptorHog hog(spare);
      outcome = CallWithGuard(library.getPsr(), {});
    }
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.text.find("/g/live-under-pressure"), std::string::npos) << outcome.text;
    EXPECT_NE(ReadFileBytes(folder / "plg.dat")
                  .find("[live-under-pressure]\r\nUserID=5\r\nGameFullPath=/g/live-under-pressure"),
              std::string::npos);
    if (!outcome.text.empty()) {
      ++delivered;
      EXPECT_EQ(outcome.text, "5;;;/g/done;;7;7;1;1;0\r\n");
    }
  }
  EXPECT_GT(delivered, 0) << "not even plenty of descriptors let a call deliver";
}

}  // namespace
}  // namespace psrl::testing
