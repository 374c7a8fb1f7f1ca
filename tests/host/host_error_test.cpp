// Host errors as failure codes, and which codes the run passes over.
#include "host/host_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace truvel {
namespace {

TEST(HostFailureCodes, ErrnoMapsToTheCodesTheRunKnows) {
  // The parentMissing flag splits ENOENT alone here: 53 when just the file is absent, 76 when its
  // directory is.
  const struct {
    int err;
    bool parentMissing;
    int code;
  } cases[] = {
      {ENOENT, false, 53}, {ENOENT, true, 76},   {EEXIST, false, 58}, {ENAMETOOLONG, false, 64},
      {EINVAL, false, 64}, {EACCES, false, 75},  {EPERM, false, 75},  {EISDIR, false, 75},
      {EROFS, false, 75},  {ENOTDIR, false, 75}, {EBUSY, false, 75},  {ENOSPC, false, 61},
      {EDQUOT, false, 61}, {EFBIG, false, 61},   {EIO, false, 57},    {EMFILE, false, 57},
      {ELOOP, false, 57},  {EXDEV, false, 57},
  };
  for (const auto& c : cases) EXPECT_EQ(failureCodeFor(c.err, c.parentMissing), c.code) << c.err;
}

TEST(HostFailureCodes, OnlyTheFileFailuresArePassedOver) {
  // These five are the codes that the File tests get back from open as return values.
  for (int c : {53, 58, 64, 75, 76}) EXPECT_TRUE(isPassedOver(c)) << c;
  // Zero, no failure at all, doesn't count as passed over either.
  for (int c : {6, 52, 57, 61, 62, 69, 0}) EXPECT_FALSE(isPassedOver(c)) << c;
}

}  // namespace
}  // namespace truvel
