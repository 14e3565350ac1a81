/*
 * Compares whole lines from FormatReportLine with literal text, covering ordinary values, empty
 * texts, integer limits and separators inside values.
 */
#include <gtest/gtest.h>

#include <climits>

#include "report/aggregate.h"
#include "report/emission.h"

namespace psrl {
namespace {

TEST(ReportLineTest, TenFieldsSeparatedAndEnded) {
  // Nothing is escaped, so a line can't always be split back into its fields: the last row's "a;b"
  // yields eleven pieces instead of ten.
  const struct {
    const char* name;
    // Filled by position, so the rows depend on GameAggregate's member order; the two trailing {}
    // members never reach the line.
    GameAggregate aggregate;
    std::u16string line;
  } cases[] = {
      {"worked example",
       {5, u"Chess", u"chess.exe", u"C:\\G\\", u"T1", 300, 120, 3, 1, 0, {}, {}},
       u"5;Chess;chess.exe;C:\\G\\;T1;300;120;3;1;0\r\n"},
      {"empty texts", {0, u"", u"", u"", u"", 0, 0, 0, 0, 0, {}, {}}, u"0;;;;;0;0;0;0;0\r\n"},
      {"extremes",
       {INT32_MIN,
        u"a",
        u"b",
        u"c",
        u"d",
        UINT32_MAX,
        UINT32_MAX,
        UINT32_MAX,
        UINT32_MAX,
        UINT32_MAX,
        {},
        {}},
       u"-2147483648;a;b;c;d;4294967295;4294967295;4294967295;4294967295;4294967295\r\n"},
      {"separators inside values go out unchanged",
       {-1, u"a;b", u"\r\n", u"\u00E9", u"", 1, 2, 3, 4, 5, {}, {}},
       u"-1;a;b;\r\n;\u00E9;;1;2;3;4;5\r\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(FormatReportLine(testCase.aggregate), testCase.line);
  }
}

}  // namespace
}  // namespace psrl
