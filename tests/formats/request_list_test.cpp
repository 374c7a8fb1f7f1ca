// Request lines from a file request's subject, and how the log shows them.
#include <gtest/gtest.h>

#include "formats/request_list.h"

using truvel::requestLines;
using truvel::requestLogText;

// A word that begins with '!' or '+' joins the line before it, but only when that line starts with
// a name. In "!PW +100 FILE.ZIP !X" the password comes first and stands alone, +100 cannot join a
// bare password and stands alone too, and !X joins FILE.ZIP, which gives three lines.
TEST(RequestList, LinesFromSubject) {
  struct Case {
    const char* what;
    std::string subject;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"plain names", "NODELIST.ARC FILES.LST", {"NODELIST.ARC", "FILES.LST"}},
      {"password and time join their name",
       "NODELIST.ZIP !PW +1798000000 FILES.LST",
       {"NODELIST.ZIP !PW +1798000000", "FILES.LST"}},
      {"a password after each name", "A.ZIP !ONE B.ZIP !TWO", {"A.ZIP !ONE", "B.ZIP !TWO"}},
      {"a password first has no name to join", "!PW FILE.ZIP", {"!PW", "FILE.ZIP"}},
      {"nor has a time after it", "!PW +100 FILE.ZIP !X", {"!PW", "+100", "FILE.ZIP !X"}},
      {"'!' and '+' inside a word are plain letters", "A!B C+D", {"A!B", "C+D"}},
      {"more than 11 words, all requested",
       "A B C D E F G H I J K L M",
       {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M"}},
      {"blank and tab runs", " \t FILE.ZIP \t\t!PW  \t+5\t ", {"FILE.ZIP !PW +5"}},
      {"a blank-padded record field", "README.TXT" + std::string(61, ' '), {"README.TXT"}},
      {"only blanks", std::string(71, ' '), {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(requestLines(c.subject), c.lines);
  }
}

// Each word that begins with '!' is cut down to that one mark, so the log still shows that a
// password was given. A time keeps its digits, and the '!' in "A!B" stays because it does not
// begin the word.
TEST(RequestList, LogTextHidesPasswords) {
  struct Case {
    std::string line, logged;
  };
  const Case cases[] = {
      {"FILES.LST", "FILES.LST"},
      {"SECRET.TXT !PASSWORD", "SECRET.TXT !"},
      {"NODELIST.ZIP !PW +1798000000", "NODELIST.ZIP ! +1798000000"},
      {"!PW", "!"},
      {"!", "!"},
      {"A!B +7", "A!B +7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(requestLogText(c.line), c.logged);
  }
}
