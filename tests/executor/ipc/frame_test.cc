#include "executor/ipc/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fixtures/result_matchers.h"

namespace morvex::executor::ipc {
namespace {

using std::chrono::milliseconds;

class FramePair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  void send_raw(const std::string& bytes) { ASSERT_EQ(::write(fds_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void close_writer() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }
  static std::string prefix(uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
  }
  int fds_[2] = {-1, -1};
};

TEST_F(FramePair, FramesRoundTripAndZeroLengthIsAnEmptyPayload) {
  ASSERT_OK(write_frame(fds_[0], R"({"a":1})"));
  ASSERT_OK(write_frame(fds_[0], ""));
  FrameReader reader(fds_[1]);
  ASSERT_OK_AND_ASSIGN(std::string first, reader.read_frame(milliseconds(1000)));
  EXPECT_EQ(first, R"({"a":1})");
  ASSERT_OK_AND_ASSIGN(std::string empty, reader.read_frame(milliseconds(1000)));
  EXPECT_EQ(empty, "");
}

TEST_F(FramePair, OversizeLengthIsRefusedWithItsExactTextBeforeAnyPayloadIsRead) {
  send_raw(prefix(67108865) + "xyz");
  FrameReader reader(fds_[1]);
  auto frame = reader.read_frame(milliseconds(1000));
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().kind, FrameError::Kind::too_large);
  EXPECT_EQ(frame.error().message, "frame too large: 67108865 bytes (max 67108864)");

  const std::string oversize(67108865, ' ');
  auto written = write_frame(fds_[0], oversize);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "frame payload too large: 67108865 bytes (max 67108864)");
}

TEST_F(FramePair, APartialFrameSurvivesATimeoutAndAShortStreamIsEndOfStream) {
  FrameReader reader(fds_[1]);
  send_raw(prefix(5) + "he");
  auto pending = reader.read_frame(milliseconds(20));
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().kind, FrameError::Kind::timed_out);
  send_raw("llo" + prefix(10) + "abc");
  ASSERT_OK_AND_ASSIGN(std::string hello, reader.read_frame(milliseconds(1000)));
  EXPECT_EQ(hello, "hello");
  close_writer();
  auto truncated = reader.read_frame(milliseconds(1000));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().kind, FrameError::Kind::end_of_stream);
}

TEST_F(FramePair, EndOfStreamInsideThePrefix) {
  send_raw(std::string("\0\0", 2));
  close_writer();
  FrameReader reader(fds_[1]);
  auto frame = reader.read_frame(milliseconds(1000));
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().kind, FrameError::Kind::end_of_stream);
}

}  // namespace
}  // namespace morvex::executor::ipc
