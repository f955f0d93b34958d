/*
 * Checks length-prefixed frames over local socket pairs: a test writes at one end and a
 * FrameReader reads the other. A frame is four bytes of length, highest first, then that many
 * payload bytes. The reader keeps what it has between calls, so a frame cut off by a timeout can
 * be finished later. The budget tests let readers share one FrameBudget: a large frame reserves
 * its whole length once its prefix is read, and gives it back when its reader asks for the next
 * frame or is destroyed.
 */
#include "executor/ipc/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "executor/ipc/frame_budget.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::ipc {
namespace {

using std::chrono::milliseconds;

// Index 0 is the writing end and index 1 the reading end throughout; -1 marks an end that is not
// open.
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
    // Marks the end as closed so that TearDown does not close the number again, which might by
    // then belong to another descriptor.
    fds_[0] = -1;
  }
  // Each cast keeps the low eight bits of the shifted length: 5 becomes 00 00 00 05, and 67108865
  // becomes 04 00 00 01. The braces build the string from four characters, so zero bytes stay in
  // it.
  static std::string prefix(uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
  }
  int fds_[2] = {-1, -1};
};

TEST_F(FramePair, FramesRoundTripAndZeroLengthIsAnEmptyPayload) {
  ASSERT_OK(write_frame(fds_[0], R"({"a":1})"));
  // An empty frame still has its prefix, which is how the reader tells it from the end of the
  // stream.
  ASSERT_OK(write_frame(fds_[0], ""));
  FrameReader reader(fds_[1]);
  ASSERT_OK_AND_ASSIGN(std::string first, reader.read_frame(milliseconds(1000)));
  EXPECT_EQ(first, R"({"a":1})");
  ASSERT_OK_AND_ASSIGN(std::string empty, reader.read_frame(milliseconds(1000)));
  EXPECT_EQ(empty, "");
}

TEST_F(FramePair, OversizeLengthIsRefusedWithItsExactTextBeforeAnyPayloadIsRead) {
  // One byte past the limit of 64 * 1024 * 1024 = 67108864. Only three payload bytes follow, so a
  // reader that waited for the payload would time out instead of refusing the length.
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
  // Completes the first frame and starts a second that announces ten bytes but brings three. Once
  // the writer closes, that second frame can never be completed, and the reader reports the end of
  // the stream, not a timeout.
  send_raw("llo" + prefix(10) + "abc");
  ASSERT_OK_AND_ASSIGN(std::string hello, reader.read_frame(milliseconds(1000)));
  EXPECT_EQ(hello, "hello");
  close_writer();
  auto truncated = reader.read_frame(milliseconds(1000));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().kind, FrameError::Kind::end_of_stream);
}

TEST_F(FramePair, EndOfStreamInsideThePrefix) {
  // The explicit size is needed: built from the literal alone, the string would stop at the first
  // zero byte and be empty.
  send_raw(std::string("\0\0", 2));
  close_writer();
  FrameReader reader(fds_[1]);
  auto frame = reader.read_frame(milliseconds(1000));
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().kind, FrameError::Kind::end_of_stream);
}

// One connected pair per peer, for readers that share a budget.
class PeerPair {
 public:
  // Uses EXPECT because a fatal ASSERT returns from its function, which a constructor does not
  // allow.
  PeerPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~PeerPair() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  // The destructor closes both descriptors, so a copy would close them a second time.
  PeerPair(const PeerPair&) = delete;
  PeerPair& operator=(const PeerPair&) = delete;
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int reading_end() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

std::string frame_prefix(uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

// With 200 KiB in the budget and 150 KiB reserved by the first frame, 51200 bytes are left. The
// second peer's frame of 102400 does not fit and is refused with that remainder as its maximum.
TEST(FrameBudgetReader, ALargeFrameIsReadOnlyOnceTheBudgetTakesItsLengthAndGivesItBackWhenServed) {
  auto budget = std::make_shared<FrameBudget>(200 * 1024);
  constexpr uint32_t kLarge = 150 * 1024;
  PeerPair large_peer, refused_peer, small_peer;
  FrameReader large(large_peer.reading_end(), budget);
  FrameReader refused(refused_peer.reading_end(), budget);
  FrameReader small(small_peer.reading_end(), budget);

  EXPECT_FALSE(large.partial_since().has_value());
  large_peer.send(frame_prefix(kLarge) + std::string(1000, 'a'));
  auto pending = large.read_frame(milliseconds(20));
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().kind, FrameError::Kind::timed_out);
  // The full length is reserved although only 1000 payload bytes have arrived.
  EXPECT_EQ(budget->held(), kLarge);
  ASSERT_TRUE(large.partial_since().has_value());
  const auto first_byte = *large.partial_since();

  // What is left cannot take another large frame: refused like an oversize one.
  refused_peer.send(frame_prefix(100 * 1024) + "xyz");
  auto too_large = refused.read_frame(milliseconds(1000));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind, FrameError::Kind::too_large);
  EXPECT_EQ(too_large.error().message, "frame too large: 102400 bytes (max 51200)");
  // A frame up to the unbudgeted size needs no reservation.
  const std::string small_payload(kUnbudgetedFrameBytes, 's');
  // Sent on the thread that reads afterwards, so prefix and payload together must fit in the
  // socket's buffer, or the write would block.
  small_peer.send(frame_prefix(kUnbudgetedFrameBytes) + small_payload);
  ASSERT_OK_AND_ASSIGN(std::string small_frame, small.read_frame(milliseconds(1000)));
  EXPECT_EQ(small_frame, small_payload);
  EXPECT_EQ(budget->held(), kLarge);

  // The rest arrives, behind it the start of a next frame.
  std::jthread writer([&] { large_peer.send(std::string(kLarge - 1000, 'a') + frame_prefix(3) + "n"); });
  // The remaining 152600 bytes may exceed what the socket buffers, so they are written on another
  // thread while this one drains them.
  ASSERT_OK_AND_ASSIGN(std::string payload, large.read_frame(milliseconds(5000)));
  writer.join();
  EXPECT_EQ(payload, std::string(kLarge, 'a'));
  // Its buffer was given once, for exactly its length, and nothing past its
  // end was read.
  EXPECT_EQ(payload.capacity(), payload.size());
  EXPECT_FALSE(large.partial_since().has_value());
  // Held while the caller serves it; given back when the next frame is asked for.
  EXPECT_EQ(budget->held(), kLarge);
  // Asking for the next frame releases the old reservation even though the call times out. The new
  // frame announces only 3 bytes and needs none, so the budget drops to zero, while partial_since
  // now dates from the new frame.
  EXPECT_FALSE(large.read_frame(milliseconds(20)).has_value());
  EXPECT_EQ(budget->held(), 0u);
  ASSERT_TRUE(large.partial_since().has_value());
  EXPECT_GT(*large.partial_since(), first_byte);
  large_peer.send("ew");
  ASSERT_OK_AND_ASSIGN(std::string next, large.read_frame(milliseconds(1000)));
  EXPECT_EQ(next, "new");
  EXPECT_FALSE(large.partial_since().has_value());
}

// Dropping the reader mid-frame is enough: the reservation goes with it, with no further read.
TEST(FrameBudgetReader, AReaderDroppedInsideALargeFrameGivesItsReservationBack) {
  auto budget = std::make_shared<FrameBudget>(kPartialFrameBudgetBytes);
  PeerPair peer;
  {
    FrameReader reader(peer.reading_end(), budget);
    peer.send(frame_prefix(MAX_FRAME_BYTES) + "{");
    EXPECT_FALSE(reader.read_frame(milliseconds(20)).has_value());
    EXPECT_EQ(budget->held(), MAX_FRAME_BYTES);
    EXPECT_EQ(budget->available(), kPartialFrameBudgetBytes - MAX_FRAME_BYTES);
  }
  EXPECT_EQ(budget->held(), 0u);
  // Four frames of the full size fit the default budget, a fifth does not.
  std::vector<std::optional<FrameReservation>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(FrameBudget::try_reserve(budget, MAX_FRAME_BYTES));
    EXPECT_TRUE(held.back().has_value()) << i;
  }
  // After four full-size reservations not even one byte more is granted, so the default budget is
  // exactly four times MAX_FRAME_BYTES.
  EXPECT_FALSE(FrameBudget::try_reserve(budget, 1).has_value());
  held.clear();
  EXPECT_EQ(budget->held(), 0u);
}

}  // namespace
}  // namespace morvex::executor::ipc
