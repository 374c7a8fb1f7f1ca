// Splitting a line into words, at most eleven of a command line.
#include "text/words.h"

#include <gtest/gtest.h>

#include <vector>

namespace truvel {
namespace {

// Checks splitWords, which cuts a line at runs of blanks and tabs and takes an optional limit on
// the number of words. A table of lines runs with limit eleven; a second test covers smaller
// limits and none.
struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

// Separators at either end or in a row yield no empty words, and backslashes are ordinary
// characters.
TEST(TextSplitWords, SplitsAtBlanksAndTabsAndKeepsAtMostElevenWords) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t  \t", {}},
      {"one", {"one"}},
      {"  a  b\t\tc ", {"a", "b", "c"}},
      {"a\tb \t c", {"a", "b", "c"}},
      {"5 C:\\ECHO\\NET\\ NET_TALK 1/2", {"5", "C:\\ECHO\\NET\\", "NET_TALK", "1/2"}},
      {"1 2 3 4 5 6 7 8 9 10 11", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
      // The twelfth word and everything after it are dropped.
      {"1 2 3 4 5 6 7 8 9 10 11 12 13", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
      {"1 2 3 4 5 6 7 8 9 10 eleven\ttwelve", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "eleven"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitWords(c.line, 11), c.words) << '"' << c.line << '"';
  }
}

// A limit of 0 means no words at all, which differs from leaving the limit out: that keeps all 13
// here.
TEST(TextSplitWords, WithoutALimitKeepsEveryWordAndWithOneKeepsTheFirst) {
  EXPECT_EQ(splitWords("1 2 3 4 5 6 7 8 9 10 11 12 13").size(), 13u);
  EXPECT_EQ(splitWords("a\tb  c d", 3), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(splitWords("  a b", 1), std::vector<std::string>{"a"});
  EXPECT_TRUE(splitWords("a b", 0).empty());
}

}  // namespace
}  // namespace truvel
