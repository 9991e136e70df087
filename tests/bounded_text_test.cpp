#include "util/bounded_text.h"

#include <gtest/gtest.h>

namespace quennet {
namespace {

TEST(BoundedText, StoringKeepsTheFirstCharactersThatFit) {
  BoundedText<4> t("ABCDEF");
  EXPECT_EQ(t.View(), "ABCD");
  EXPECT_FALSE(t.Append("X"));
  EXPECT_EQ(t.View(), "ABCD");
  const Text long_text(std::string(300, 'x'));
  EXPECT_EQ(long_text.Length(), 255u);
  EXPECT_EQ((long_text + "tail").Length(), 255u);
}

TEST(BoundedText, PartsAndDeletionsReachOnlyWhatExists) {
  const Text t("ABCDE");
  struct Case {
    long pos, count;
    std::string_view part;
  };
  for (const Case& c :
       {Case{1, 2, "AB"}, Case{4, 10, "DE"}, Case{6, 1, ""}, Case{0, 2, "A"}, Case{-3, 10, "ABCDE"}, Case{3, 0, ""}}) {
    EXPECT_EQ(t.Part(c.pos, c.count), c.part) << c.pos << "," << c.count;
  }
  Text d("ABCDE");
  d.Delete(4, 10);
  EXPECT_EQ(d.View(), "ABC");
  d.Delete(9, 1);
  EXPECT_EQ(d.View(), "ABC");
  d.Delete(1, 1);
  EXPECT_EQ(d.View(), "BC");
}

TEST(BoundedText, FindGivesTheFirstPositionOrZero) {
  const Text t("C:\\A\\.\\B\\.\\");
  EXPECT_EQ(t.Find("\\.\\"), 5u);
  EXPECT_EQ(t.Find("X"), 0u);
  EXPECT_EQ(t.At(1), 'C');
  EXPECT_EQ(t.At(0), '\0');
  EXPECT_EQ(t.At(99), '\0');
}

}  // namespace
}  // namespace quennet
