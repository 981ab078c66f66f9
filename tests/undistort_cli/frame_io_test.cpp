#include "undistort/frame_io.h"

#include <gtest/gtest.h>

#include "kernel/child_process.h"

namespace {

TEST(FrameIo, OddFramesUseRoundedUpChromaPlanes) {
  // 5x3 luma: 15 bytes, chroma 3x2 twice: 12 bytes; two frames and 10 bytes of a third.
  ChildProcess c;
  ASSERT_TRUE(startChild({"sh", "-c", "head -c 64 /dev/zero | tr '\\0' 'a'"}, PipeDirection::FromChild, c));
  YuvFrame f;
  allocateFrame(f, 5, 3);
  EXPECT_EQ(f.u.width, 3);
  EXPECT_EQ(f.u.height, 2);
  EXPECT_TRUE(readFrame(c.fd, f));
  EXPECT_TRUE(readFrame(c.fd, f));
  EXPECT_FALSE(readFrame(c.fd, f));
  EXPECT_EQ(f.v(2, 1), 'a');
  EXPECT_TRUE(exitedCleanly(finishChild(c)));
}

}  // namespace
