#include "names/dos_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quennet {
namespace {

TEST(ValidDosNameOf, AcceptsEightDotThreeInAnyCase) {
  struct Case {
    const char* host;
    const char* dos;  // nullptr: needs an alias
  };
  for (const Case& c : {
           Case{"readme.txt", "README.TXT"},
           Case{"A", "A"},
           Case{"ABCDEFGH.EXT", "ABCDEFGH.EXT"},
           Case{"x~1!#$%&'().{}~", nullptr},
           Case{"x~1!#$%&", "X~1!#$%&"},
           Case{"@^_`-{}.~()", "@^_`-{}.~()"},
           Case{"ABCDEFGHI", nullptr},
           Case{"A.TOOL", nullptr},
           Case{"A.B.C", nullptr},
           Case{".git", nullptr},
           Case{"a.", nullptr},
           Case{"", nullptr},
           Case{"a b", nullptr},
           Case{"a+b", nullptr},
           Case{"caf\xc3\xa9", nullptr},
           Case{"A[1]", nullptr},
       }) {
    DosName n;
    const bool valid = ValidDosNameOf(c.host, n);
    EXPECT_EQ(valid, c.dos != nullptr) << c.host;
    if (valid && c.dos) {
      EXPECT_EQ(n.View(), c.dos) << c.host;
    }
  }
}

// DOS names of one directory, given its host names in byte order.
std::vector<std::string> Assign(std::vector<std::string_view> hostNames) {
  AliasTable table;
  std::vector<DosName> names;
  table.Assign(hostNames, names);
  std::vector<std::string> out;
  for (const DosName& n : names) out.emplace_back(n.View());
  return out;
}

TEST(AliasTable, GivesAliasesByTheRules) {
  struct Case {
    std::vector<std::string_view> host;
    std::vector<std::string> dos;
  };
  const std::vector<Case> cases = {
      {{"Long File Name.txt"}, {"LONGFI~1.TXT"}},
      {{".git"}, {"GIT~1"}},
      {{".bashrc.old"}, {"BASHRC~1.OLD"}},
      {{"a.b.c"}, {"AB~1.C"}},
      {{"..."}, {"_~1"}},
      {{"foo."}, {"FOO~1"}},
      {{"my file"}, {"MYFILE~1"}},
      {{"caf\xc3\xa9.txt"}, {"CAF_~1.TXT"}},
      {{"\xe2\x82\xac\xff.html"}, {"__~1.HTM"}},  // one euro sign, one stray byte
      {{"a+b=c.tar.gz"}, {"A_B_CT~1.GZ"}},
      {{"x.JPEG"}, {"X~1.JPE"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Assign(c.host), c.dos) << c.host[0];
}

TEST(AliasTable, KeepsNamesUniqueWithinADirectory) {
  // In byte order: README.TXT keeps its name, the other spelling gets an
  // alias, and an alias never takes a name a valid entry already has.
  EXPECT_EQ(Assign({"LONGFI~1.TXT", "README.TXT", "longfile one.txt", "longfile two.txt", "readme.txt"}),
            (std::vector<std::string>{"LONGFI~1.TXT", "README.TXT", "LONGFI~2.TXT", "LONGFI~3.TXT", "README~1.TXT"}));
  EXPECT_EQ(Assign({"Readme.txt", "readme.TXT"}), (std::vector<std::string>{"README.TXT", "README~1.TXT"}));
}

TEST(AliasTable, CutsTheBaseFurtherAsNGrows) {
  std::vector<std::string> host;
  for (int i = 0; i < 120; ++i) host.push_back("same prefix " + std::to_string(1000 + i));
  std::vector<std::string_view> views(host.begin(), host.end());
  const auto dos = Assign(views);
  EXPECT_EQ(dos[0], "SAMEPR~1");
  EXPECT_EQ(dos[8], "SAMEPR~9");
  EXPECT_EQ(dos[9], "SAMEP~10");
  EXPECT_EQ(dos[98], "SAMEP~99");
  EXPECT_EQ(dos[99], "SAME~100");
  EXPECT_EQ(dos[119], "SAME~120");
}

TEST(AliasTable, StepsOverNumbersTakenByValidNames) {
  EXPECT_EQ(Assign({"AB~1", "AB~3", "a   b", "a  b", "a b"}),
            (std::vector<std::string>{"AB~1", "AB~3", "AB~2", "AB~4", "AB~5"}));
}

}  // namespace
}  // namespace quennet
