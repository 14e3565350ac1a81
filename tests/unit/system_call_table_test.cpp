// The platform's table of system calls, addressed by name: each row is replaced and put
// back on its own, and an unknown name changes nothing.
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "platform/system_call_table.h"

namespace psrl::platform {
namespace {

TEST(SystemCallTableTest, EachCallIsReplacedAndRestoredByItsName) {
  const std::vector<std::string_view> names = SystemCallNames();
  ASSERT_GE(names.size(), 2U);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size())
      << "two rows share a name";
  // A stand-in that is never called: another row's own call.
  const AnySystemCall standIn = DefaultSystemCall(names.front());
  for (const std::string_view name : names) {
    SCOPED_TRACE(name);
    const AnySystemCall own = DefaultSystemCall(name);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(GetSystemCall(name), own);
    const AnySystemCall replacement = own == standIn ? DefaultSystemCall(names.back()) : standIn;
    EXPECT_TRUE(SetSystemCall(name, replacement));
    EXPECT_EQ(GetSystemCall(name), replacement);
    for (const std::string_view other : names) {
      if (other != name) {
        EXPECT_EQ(GetSystemCall(other), DefaultSystemCall(other)) << other;
      }
    }
    EXPECT_TRUE(SetSystemCall(name, nullptr));
    EXPECT_EQ(GetSystemCall(name), own);
  }
  for (const std::string_view name : names) SetSystemCall(name, standIn);
  RestoreSystemCalls();
  for (const std::string_view name : names) {
    EXPECT_EQ(GetSystemCall(name), DefaultSystemCall(name)) << name;
  }
  EXPECT_FALSE(SetSystemCall("no such call", standIn));
  EXPECT_EQ(GetSystemCall("no such call"), nullptr);
  EXPECT_EQ(DefaultSystemCall("no such call"), nullptr);
}

}  // namespace
}  // namespace psrl::platform
