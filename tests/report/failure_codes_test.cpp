// Host errors as failure codes, which codes the run passes over, and host's
// faults as the run's failures.
#include "report/failure_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/test_support.h"

namespace truvel {
namespace {

using testing_support::failureOf;

TEST(HostFailureCodes, ErrnoMapsToTheCodesTheRunKnows) {
  const struct {
    int err;
    // Matters for ENOENT in this table: the same errno gives 53 when false and 76 when true.
    bool parentMissing;
    int code;
  } cases[] = {
      {ENOENT, false, 53}, {ENOENT, true, 76},  {EEXIST, false, 58}, {ENAMETOOLONG, false, 64}, {EINVAL, false, 64},
      {EACCES, false, 75}, {EPERM, false, 75},  {EISDIR, false, 75}, {EROFS, false, 75},        {ENOTDIR, false, 75},
      {EBUSY, false, 75},  {ENOSPC, false, 61}, {EDQUOT, false, 61}, {EFBIG, false, 61},        {EIO, false, 57},
      {EMFILE, false, 57}, {ELOOP, false, 57},  {EXDEV, false, 57},
  };
  for (const auto& c : cases) EXPECT_EQ(failureCodeFor(c.err, c.parentMissing), c.code) << c.err;
}

// The second list has to stop the run. It includes 0, so success is not a passed-over failure;
// passedOverOrRaise returns it as done() instead.
TEST(HostFailureCodes, OnlyTheFileFailuresArePassedOver) {
  for (int c : {53, 58, 64, 75, 76}) EXPECT_TRUE(isPassedOver(c)) << c;
  for (int c : {6, 52, 57, 61, 62, 69, 0}) EXPECT_FALSE(isPassedOver(c)) << c;
}

// The kind of fault can outrank errno: ENOSPC gives 61 from a failed call but 57 from a failed
// flush. ENOENT is raised here as 53, although isPassedOver accepts that code, because
// raiseHostFault does not hand codes back.
TEST(HostFailureCodes, HostFaultsStopTheRunWithTheirCodes) {
  const struct {
    HostFault fault;
    int err;
    int code;
  } cases[] = {
      {HostFault::notOpen, 0, 52},         {HostFault::pastEnd, 0, 62},      {HostFault::flushFailed, ENOSPC, 57},
      {HostFault::callFailed, ENOSPC, 61}, {HostFault::callFailed, EIO, 57}, {HostFault::callFailed, ENOENT, 53},
  };
  // failureOf runs the callable and gives the code of the failure it raised, or 0 if it raised
  // none.
  for (const auto& c : cases) EXPECT_EQ(failureOf([&] { raiseHostFault(c.fault, c.err); }), c.code) << c.code;
}

// Codes that isPassedOver accepts come back as a FileResult for the caller to ask about; others
// leave as a Failure. ENOENT with its parent missing becomes 76 and reads as missing(), EEXIST
// reads as taken(), and EDQUOT is raised as 61.
TEST(HostFailureCodes, OnlyPassedOverCallsComeBack) {
  FileResult result{};
  EXPECT_EQ(failureOf([&] { result = passedOverOrRaise({ENOENT, true}); }), 0);
  EXPECT_EQ(result, 76);
  EXPECT_TRUE(result.missing());
  EXPECT_EQ(failureOf([&] { result = passedOverOrRaise({EEXIST}); }), 0);
  EXPECT_TRUE(result.taken());
  EXPECT_EQ(failureOf([&] { result = passedOverOrRaise({}); }), 0);
  EXPECT_TRUE(result.done());
  EXPECT_EQ(failureOf([&] { (void)passedOverOrRaise({EDQUOT}); }), 61);
}

// The most specific text known is used. A limit text stands alone as the whole line; a reason
// given with the action takes the place of the errno text; an empty target is left out, as in
// "Cannot flush to disk"; and with only a code the line is that code's own text.
TEST(HostFailureCodes, TheLineAfterTheReportSaysWhatWhereAndWhy) {
  Failure limit(6);
  limit.limit = "The number in -#40000 does not fit -32768 to 32767";
  const struct {
    Failure failure;
    std::string line;
  } cases[] = {
      {Failure(52, {"open", "basex/MData.001"}, ENOENT), "Cannot open basex/MData.001: No such file or directory"},
      {Failure(61, {"write", "base/MBase.002"}, ENOSPC), "Cannot write base/MBase.002: No space left on device"},
      {Failure(62, {"read", "KOMBPARM.KMB", "it ends after line 5; line 6 is needed"}, 0),
       "Cannot read KOMBPARM.KMB: it ends after line 5; line 6 is needed"},
      {Failure(57, {"flush to disk", ""}, EIO), "Cannot flush to disk: Input/output error"},
      {limit, "The number in -#40000 does not fit -32768 to 32767"},
      {Failure(7), "Out of memory"},  // nothing known but the code
      {Failure(61), "No space left on device"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureDetailText(c.failure), c.line) << c.line;
}

}  // namespace
}  // namespace truvel
