// Host errors as failure codes, which codes the run passes over, and host's
// faults as the run's failures.
#include "report/failure_policy.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/test_support.h"

namespace truvel {
namespace {

using testing_support::failureOf;

// Pins how a host error number becomes a failure code, which codes let the run go on, and which
// ones come out as a raised failure. The plain mapping and the list of passed-over codes are
// tested first, then raiseHostFault and passedOverOrRaise, which build on them. In the last two
// tests a 0 from failureOf means that nothing was raised.
TEST(HostFailureCodes, ErrnoMapsToTheCodesTheRunKnows) {
  const struct {
    int err;
    // Tells the two ENOENT rows apart: 53 when the name itself is missing, 76 when its parent is.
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

TEST(HostFailureCodes, OnlyTheFileFailuresArePassedOver) {
  for (int c : {53, 58, 64, 75, 76}) EXPECT_TRUE(isPassedOver(c)) << c;
  for (int c : {6, 52, 57, 61, 62, 69, 0}) EXPECT_FALSE(isPassedOver(c)) << c;
}

TEST(HostFailureCodes, HostFaultsStopTheRunWithTheirCodes) {
  const struct {
    HostFault fault;
    int err;
    int code;
  } cases[] = {
      {HostFault::notOpen, 0, 52},         {HostFault::pastEnd, 0, 62},      {HostFault::flushFailed, ENOSPC, 57},
      {HostFault::callFailed, ENOSPC, 61}, {HostFault::callFailed, EIO, 57}, {HostFault::callFailed, ENOENT, 53},
  };
  // ENOSPC gives 61 for a failed call but 57 for a failed flush, and ENOENT is raised here
  // although 53 is a passed-over code.
  for (const auto& c : cases) EXPECT_EQ(failureOf([&] { raiseHostFault(c.fault, c.err); }), c.code) << c.code;
}

TEST(HostFailureCodes, OnlyPassedOverCallsComeBack) {
  FileResult result{};
  EXPECT_EQ(failureOf([&] { result = passedOverOrRaise({ENOENT, true}); }), 0);
  EXPECT_EQ(result, 76);
  EXPECT_TRUE(result.missing());
  EXPECT_EQ(failureOf([&] { result = passedOverOrRaise({EEXIST}); }), 0);
  EXPECT_TRUE(result.taken());
  EXPECT_EQ(failureOf([&] { result = passedOverOrRaise({}); }), 0);
  EXPECT_TRUE(result.done());
  // EDQUOT maps to 61, which is not passed over, so no result comes back.
  EXPECT_EQ(failureOf([&] { (void)passedOverOrRaise({EDQUOT}); }), 61);
}

}  // namespace
}  // namespace truvel
