// The toss's verdict on one file from its size, header and text alone, and
// how much of a file it reads to get there.
#include "import/classify_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/message_base.h"

using namespace truvel;
using namespace std::string_literals;

namespace {

// Signed like the sizes in the tables, so that sums such as H + 16385 and differences such as H -
// 1 stay in one type.
constexpr int64_t H = static_cast<int64_t>(headerSize);

// The rows of VerdictTable are measured against this address: net 250 with node 11 is ours, node
// 12 is somebody else's.
TossSettings ourNode() {
  TossSettings settings;
  settings.ourZone = 2;
  settings.ourNet = 250;
  settings.ourNode = 11;
  return settings;
}

// planRead works from the size and the rules alone, so the table needs neither files nor headers.
TEST(ImportClassify, ReadPlanTable) {
  using Part = ReadPlan::Part;
  // The limit of 16384 is counted differently. Netmail counts text only, so a file of H + 16385
  // bytes has 16384 of them read and the cut flag set. Echomail counts the whole file, so at 16385
  // bytes the text read is 16384 - H. Echomail also has a middle step: from H to 192 bytes just
  // the attribute is wanted, and from 193 the message.
  const struct {
    const char* label;
    const TossRules& rules;
    int64_t size;
    Part part;
    int64_t textBytes;
    bool cut;
  } cases[] = {
      {"netmail: a bare header holds nothing", netmailRules, H, Part::nothing, 0, false},
      {"netmail: shorter than a header", netmailRules, 10, Part::nothing, 0, false},
      {"netmail: one byte of text", netmailRules, H + 1, Part::message, 1, false},
      {"netmail: the limit counts the text", netmailRules, H + 16384, Part::message, 16384, false},
      {"netmail: one past the limit", netmailRules, H + 16385, Part::message, 16384, true},
      {"echomail: shorter than a header has no attribute word", echomailRules, H - 1, Part::nothing, 0, false},
      {"echomail: a bare header's attribute word", echomailRules, H, Part::attribute, 0, false},
      {"echomail: near-empty up to 192 bytes", echomailRules, 192, Part::attribute, 0, false},
      {"echomail: 193 bytes is a message", echomailRules, 193, Part::message, 193 - H, false},
      {"echomail: the limit counts the whole file", echomailRules, 16384, Part::message, 16384 - H, false},
      {"echomail: one past the limit", echomailRules, 16385, Part::message, 16384 - H, true},
  };
  for (const auto& c : cases) {
    const ReadPlan plan = planRead(c.size, c.rules);
    EXPECT_EQ(plan.part, c.part) << c.label;
    EXPECT_EQ(plan.textBytes, c.textBytes) << c.label;
    EXPECT_EQ(plan.textCut, c.cut) << c.label;
  }
}

// Size and text are given to classify separately and need not agree: a row can claim 16385 bytes
// and still carry a few bytes of text, because the limits are judged by the size.
TEST(ImportClassify, VerdictTable) {
  const int local = attr::local;
  // A marker that the loop tests for before calling setBit, so a row with it keeps the attribute
  // of a fresh header.
  const int none = -1;
  struct Case {
    const char* label;
    const TossRules& rules;
    int64_t size;
    int attribute;  // a header bit set, or none
    bool highWaterMark;
    int16_t destNode;  // 11 is ours
    std::string text;
    TossVerdict verdict;
  };
  // The s suffix keeps the closing NUL in the string, which makes 4 bytes and fits the rows of
  // size H + 4; a plain literal would end before the NUL.
  const std::string hi = "Hi\r\0"s;
  // The rows also fix which rule wins when several apply. In netmail, a message for another node
  // is left even when it is past the limit, so tossCut is given only for our own. In echomail up
  // to 192 bytes, Local means leave and anything else is removed. From 193 bytes a high-water mark
  // is removed even with Local set; after that Local means leave, even past the limit, and only
  // then does the size choose between toss and tossCut.
  const Case cases[] = {
      {"netmail: empty file left alone", netmailRules, 0, none, false, 11, "", TossVerdict::leave},
      {"netmail: bare header left alone", netmailRules, H, none, false, 11, "", TossVerdict::leave},
      {"netmail: ours", netmailRules, H + 4, none, false, 11, hi, TossVerdict::toss},
      {"netmail: for another node", netmailRules, H + 4, none, false, 12, hi, TossVerdict::leave},
      {"netmail: echomail in the netmail directory", netmailRules, H + 12, none, false, 11, "AREA:TEST\rHi\r\0"s,
       TossVerdict::leave},
      {"netmail: a high-water mark is tossed like any", netmailRules, H + 4, none, true, 11, hi, TossVerdict::toss},
      {"netmail: Local is tossed", netmailRules, H + 4, local, false, 11, hi, TossVerdict::toss},
      {"netmail: at the limit", netmailRules, H + 16384, none, false, 11, hi, TossVerdict::toss},
      {"netmail: past the limit", netmailRules, H + 16385, none, false, 11, hi, TossVerdict::tossCut},
      {"netmail: past the limit, not ours", netmailRules, H + 16385, none, false, 12, hi, TossVerdict::leave},
      {"echomail: empty file removed", echomailRules, 0, none, false, 11, "", TossVerdict::removeUnread},
      {"echomail: shorter than a header removed", echomailRules, H - 1, none, false, 11, "", TossVerdict::removeUnread},
      {"echomail: bare header removed", echomailRules, H, none, false, 11, "", TossVerdict::removeUnread},
      {"echomail: our own empty export waits", echomailRules, H, local, false, 11, "", TossVerdict::leave},
      {"echomail: near-empty Local waits", echomailRules, 192, local, false, 11, "", TossVerdict::leave},
      {"echomail: near-empty with another bit removed", echomailRules, 192, attr::crash, false, 11, "",
       TossVerdict::removeUnread},
      {"echomail: a message", echomailRules, 193, none, false, 11, "Hi\r", TossVerdict::toss},
      {"echomail: addressed elsewhere is still tossed", echomailRules, 193, none, false, 12, "Hi\r", TossVerdict::toss},
      {"echomail: a high-water mark removed", echomailRules, 193, none, true, 11, "Hi\r", TossVerdict::removeUnread},
      {"echomail: a Local high-water mark removed", echomailRules, 193, local, true, 11, "Hi\r",
       TossVerdict::removeUnread},
      {"echomail: our own export waits", echomailRules, 193, local, false, 11, "Hi\r", TossVerdict::leave},
      {"echomail: at the limit", echomailRules, 16384, none, false, 11, "Hi\r", TossVerdict::toss},
      {"echomail: past the limit", echomailRules, 16385, none, false, 11, "Hi\r", TossVerdict::tossCut},
      {"echomail: past the limit, our own export", echomailRules, 16385, local, false, 11, "Hi\r", TossVerdict::leave},
  };
  const TossSettings settings = ourNode();
  for (const Case& c : cases) {
    // A new header for each row, as an attribute bit or a high-water subject left from the row
    // before would change the verdict.
    MessageHeader h;
    h.destNet = 250;
    // Set for echomail rows too, where the verdict must not depend on it: node 12 is tossed there
    // just as node 11 is.
    h.destNode = c.destNode;
    if (c.attribute != none) h.attribute = setBit(h.attribute, c.attribute);
    // Only the start of the subject is written; the rest stays as a new header has it.
    if (c.highWaterMark) std::copy(highWaterMarkSubject.begin(), highWaterMarkSubject.end(), h.subject.begin());
    EXPECT_EQ(classify(h, c.text, c.size, c.rules, settings), c.verdict) << c.label;
  }
}

}  // namespace
