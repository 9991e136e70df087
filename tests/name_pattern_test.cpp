/*
 * Checks wildcard matching of DOS names from a table of pattern, name and expected result.
 */
#include "names/name_pattern.h"

#include <gtest/gtest.h>

namespace quennet {
namespace {

TEST(NamePattern, MatchesFieldByFieldAsDosDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  for (const Case& c : {
           Case{"*.*", "README.TXT", true},
           Case{"*.*", "README", true},
           Case{"*.*", ".", true},
           Case{"*.*", "..", true},
           Case{"*", "README", true},
           Case{"*", "README.TXT", false},
           Case{"*.TXT", "A.TXT", true},
           Case{"*.TXT", "A.TX", false},
           Case{"R?ADME.*", "README.DOC", true},
           Case{"R?ADME.*", "RADME.DOC", false},
           Case{"READ*.*", "READ.ME", true},
           Case{"READ*X.*", "READY.ME", true},
           Case{"???", "AB", true},
           Case{"???", "ABCD", false},
           Case{"readme.txt", "README.TXT", true},
           Case{"README", "README.TXT", false},
           Case{"WORK.", "WORK", true},
           Case{"..", "..", true},
           Case{".", "..", false},
           Case{"LONGFILENAME", "LONGFILE", false},
           Case{"A.B.C", "A.B", false},
           Case{"", "A", false},
           Case{"A.TOOLONG", "A.TOO", false},
       }) {
    EXPECT_EQ(NamePattern(c.pattern).Matches(c.name), c.matches) << c.pattern << " / " << c.name;
  }
  EXPECT_FALSE(NamePattern().Matches("A"));
}

}  // namespace
}  // namespace quennet
