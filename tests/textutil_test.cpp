#include "util/textutil.h"

#include <gtest/gtest.h>

namespace quennet {
namespace {

TEST(UpperCaseText, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCaseText("c:\\dos\\Util.txt").View(), "C:\\DOS\\UTIL.TXT");
  EXPECT_EQ(UpperCaseText("\xe9t\xc3\xa9{}~").View(), "\xe9T\xc3\xa9{}~");
  EXPECT_EQ(UpperCaseText("").View(), "");
}

TEST(TextFrom, GivesTheTailFromAPosition) {
  struct Case {
    const char* s;
    std::int16_t index;
    const char* tail;
  };
  for (const Case& c : {Case{"C:\\DOS", 4, "DOS"}, Case{"ABC", 4, ""}, Case{"ABC", 0, "ABC"}, Case{"ABC", -5, "ABC"},
                        Case{"ABC", 3, "C"}}) {
    EXPECT_EQ(TextFrom(c.s, c.index).View(), c.tail) << c.s << " from " << c.index;
  }
}

TEST(ScanForAny, FindsForwardsOrBackwards) {
  struct Case {
    const char* s;
    std::int16_t start;
    std::uint8_t position;
  };
  for (const Case& c : {Case{"C:\\DOS\\UTIL", -1, 7}, Case{"C:FOO", -1, 2}, Case{"FOO", -1, 0}, Case{"C:\\DOS", 4, 0},
                        Case{"C:\\DOS", 1, 2}, Case{"C:\\DOS", 3, 3}, Case{"", 0, 0}, Case{"AB\\", 9, 0}}) {
    EXPECT_EQ(ScanForAny("\\:", c.s, c.start), c.position) << c.s << " from " << c.start;
  }
}

TEST(FatalToConsole, WritesTheMessageToTheConsoleAndEndsWithStatusOne) {
  EXPECT_EXIT(FatalToConsole("Path not found"), ::testing::ExitedWithCode(1), "^Path not found\r\n$");
}

}  // namespace
}  // namespace quennet
