// Which netmail is this system's: net and node, no point, our zone when
// the INTL line names one, no echomail.
#include <gtest/gtest.h>

#include "import/netmail_selection.h"

using namespace truvel;
using namespace std::string_literals;

// Feeds a table of headers and message texts to netmailIsOurs and compares each verdict with the
// expected one. The rows vary the destination in the header, the control lines in the text and our
// zone, while net 250 and node 11 stay fixed as our own address. Header and settings are built
// afresh for each row, so no row depends on the one before it.
TEST(ImportNetmailSelection, Table) {
  struct Case {
    const char* label;
    int16_t destNet, destNode, destPoint, destZone;
    std::string text;
    int16_t ourZone;
    bool ours;
  };
  // The texts are s literals because they end in a NUL byte: made from a plain char pointer, the
  // string would stop before that byte.
  const std::vector<Case> cases = {
      {"to our net and node", 250, 11, 0, 0, "Hi\r\0"s, 2, true},
      {"to another node", 250, 12, 0, 0, "Hi\r\0"s, 2, false},
      {"to another net", 251, 11, 0, 0, "Hi\r\0"s, 2, false},
      {"echomail in the netmail directory", 250, 11, 0, 0, "AREA:TEST\rHi\r\0"s, 2, false},
      {"AREA: in small letters is no echomail", 250, 11, 0, 0, "area:TEST\rHi\r\0"s, 2, true},
      {"the header's zone is not read", 250, 11, 0, 7, "Hi\r\0"s, 2, true},
      {"to a point by the header", 250, 11, 1, 0, "Hi\r\0"s, 2, false},
      {"to a point by TOPT", 250, 11, 0, 0,
       "\x01"
       "TOPT 1\rHi\r\0"s,
       2, false},
      {"TOPT as the last line", 250, 11, 0, 0,
       "Hi\r\x01"
       "TOPT 3\0"s,
       2, false},
      {"TOPT 0 is no point", 250, 11, 0, 0,
       "\x01"
       "TOPT 0\rHi\r\0"s,
       2, true},
      {"TOPT inside a line is no control line", 250, 11, 0, 0,
       "Hi \x01"
       "TOPT 1\r\0"s,
       2, true},
      {"INTL to another zone", 250, 11, 0, 0,
       "\x01"
       "INTL 1:250/11 2:5020/828\rHi\r\0"s,
       2, false},
      {"INTL to our zone", 250, 11, 0, 0,
       "\x01"
       "INTL 2:250/11 1:5020/9696\r\nHi\r\0"s,
       2, true},
      {"only the first INTL line counts", 250, 11, 0, 0,
       "\x01"
       "INTL 2:250/11 1:1/1\r\x01"
       "INTL 3:250/11 1:1/1\r\0"s,
       2, true},
      {"INTL without a zone names none", 250, 11, 0, 0,
       "\x01"
       "INTL 250/11 5020/828\rHi\r\0"s,
       2, true},
      {"our zone not known: INTL not compared", 250, 11, 0, 0,
       "\x01"
       "INTL 1:250/11 2:5020/828\r\0"s,
       0, true},
      {"our zone -1 (short parameter file)", 250, 11, 0, 0,
       "\x01"
       "INTL 1:250/11 2:5020/828\r\0"s,
       -1, true},
      {"INTL to another zone and a point", 250, 11, 0, 0,
       "\x01"
       "INTL 1:250/11 2:1/1\r\x01"
       "TOPT 1\r\0"s,
       1, false},
  };
  for (const auto& c : cases) {
    MessageHeader h;
    h.destNet = c.destNet;
    h.destNode = c.destNode;
    // Either source of a point is enough to refuse the message: destPoint 1 without a TOPT line,
    // or TOPT 1 with destPoint 0.
    h.destPoint = c.destPoint;
    h.destZone = c.destZone;
    TossSettings settings;
    // With 0 or -1 here an INTL line to zone 1 is still accepted; with 2 the same line is refused.
    settings.ourZone = c.ourZone;
    settings.ourNet = 250;
    settings.ourNode = 11;
    EXPECT_EQ(netmailIsOurs(h, c.text, settings), c.ours) << c.label;
  }
}
