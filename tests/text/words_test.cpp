// Splitting a line into the eleven word slots.
#include "run/words.h"

#include <gtest/gtest.h>

#include <vector>

namespace truvel {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(RunSplitWords, SplitsAtBlanksAndTabsAndKeepsAtMostElevenWords) {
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
    Words words;
    words.fill("stale");  // every slot must be emptied, also those not reached
    int count = splitWords(words, c.line);
    std::vector<std::string> expectedSlots = c.words;
    expectedSlots.resize(wordSlots);
    EXPECT_EQ(count, static_cast<int>(c.words.size())) << '"' << c.line << '"';
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), expectedSlots) << '"' << c.line << '"';
  }
}

}  // namespace
}  // namespace truvel
