/*
** test_hostworkers.cpp - the frames between the host and its worker
** processes: what goes in comes out whole, and a short, oversized or
** malformed frame is refused rather than misread.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run/hostworkers.h"

using qexcliapp::Frame;
using qexcliapp::FrameRead;
using qexcliapp::ReadFrame;
using qexcliapp::WriteFrame;

namespace {

/* The bytes in a pipe, read back as frames until its end. */
class Pipe {
 public:
  // If pipe() fails, both descriptors stay at -1, so the destructor closes nothing and ok() tells
  // the test to stop.
  Pipe() { ok_ = pipe(fds_) == 0; }
  ~Pipe() {
    CloseWrite();
    if (fds_[0] >= 0) close(fds_[0]);
  }
  bool ok() const { return ok_; }
  int in() const { return fds_[1]; }
  int out() const { return fds_[0]; }
  // One write() must take all the bytes. Nothing reads the pipe yet, so the bytes have to fit in
  // its buffer or the call blocks. The ASSERT ends only this helper, not the calling test.
  void Put(const std::string &bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The reader sees the end of the pipe only once the write end is closed. Setting the descriptor
  // to -1 lets the destructor call this again without closing a reused number.
  void CloseWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

// Builds a length as four bytes, lowest first: 10 becomes 0a 00 00 00 and 300 becomes 2c 01 00 00.
std::string Length(size_t n) {
  std::string bytes;
  for (int i = 0; i < 4; i++) bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return bytes;
}

TEST(WorkerFrames, ComeBackWholeAndInOrder) {
  // The explicit length 3 keeps the NUL inside the field. The frame without fields must come back
  // as OK, since taking it for END would stop the loop before "ready".
  const std::vector<Frame> frames = {
      {"node", "0", "node1"},
      {"result", "12", "", std::string("a\0b", 3), "\n\t"},
      {},
      {"ready"},
  };
  Pipe p;
  ASSERT_TRUE(p.ok());
  for (const Frame &f : frames) ASSERT_TRUE(WriteFrame(p.in(), f));
  p.CloseWrite();
  std::vector<Frame> read;
  Frame got;
  while (ReadFrame(p.out(), &got) == FrameRead::OK) read.push_back(got);
  EXPECT_EQ(read, frames);
}

TEST(WorkerFrames, ALargeFrameCrossesThePipeWhole) {
  Pipe p;
  ASSERT_TRUE(p.ok());
  const Frame big = {"result", "3", std::string(300000, 'y'), std::string("\0\1", 2)};
  // 300000 bytes are more than a pipe holds by default on Linux, so writer and reader must run at
  // the same time; a single process would block in the write.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(p.out());
    // _exit skips the destructors and test reporting the child inherited; the exit status carries
    // its result to the parent.
    _exit(WriteFrame(p.in(), big) ? 0 : 1);
  }
  // While the parent keeps its own copy of the write end open, the last ReadFrame would wait
  // instead of reporting END.
  p.CloseWrite();
  Frame got;
  EXPECT_EQ(ReadFrame(p.out(), &got), FrameRead::OK);
  EXPECT_EQ(got, big);
  EXPECT_EQ(ReadFrame(p.out(), &got), FrameRead::END);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Only a pipe that ends before any byte is END; a frame that has begun and cannot be completed is
// BROKEN. In the fifth case the body's 6 bytes are a field length of 9 and just "ab", so the field
// would run 7 bytes past the body.
TEST(WorkerFrames, RefusesWhatIsNotAWholeFrame) {
  struct Case {
    const char *name;
    std::string bytes;
    FrameRead expected;
  } cases[] = {
      {"nothing at all", "", FrameRead::END},
      {"half a length", std::string("\x05\x00", 2), FrameRead::BROKEN},
      {"a body shorter than its length", Length(10) + "abc", FrameRead::BROKEN},
      {"a length above the limit", Length(qexcliapp::FRAME_BYTES_MAX + 1), FrameRead::BROKEN},
      {"a field longer than the body", Length(6) + Length(9) + "ab", FrameRead::BROKEN},
      {"a field's length cut short", Length(2) + std::string("\x01\x00", 2), FrameRead::BROKEN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    ASSERT_TRUE(p.ok());
    p.Put(c.bytes);
    p.CloseWrite();
    // The frame starts with old fields, so each refusal is tried on a target that is not empty.
    Frame got{"left", "over"};
    EXPECT_EQ(ReadFrame(p.out(), &got), c.expected);
  }
}

TEST(WorkerFrames, WritesNoFrameBeyondTheLimits) {
  Pipe p;
  ASSERT_TRUE(p.ok());
  // One field over the maximum. END afterwards shows that the refusal came before any byte was
  // written, so the stream stays usable for the next frame.
  EXPECT_FALSE(WriteFrame(p.in(), Frame(qexcliapp::FRAME_FIELDS_MAX + 1, "f")));
  p.CloseWrite();
  Frame got;
  EXPECT_EQ(ReadFrame(p.out(), &got), FrameRead::END) << "a refused frame left bytes behind";
}

}  // namespace
