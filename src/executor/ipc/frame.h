// Frames on an IPC socket: a 4-byte big-endian length and that many bytes of
// JSON, at most MAX_FRAME_BYTES. The length is checked before anything is
// allocated, so a hostile prefix cannot make the reader hold more than
// 64 MiB; an oversize payload is refused before a byte is written, so the
// stream stays aligned.
//
// A FrameReader keeps the bytes of a partly received frame across read
// timeouts: a slow client's frame is completed by a later call instead of
// losing the stream's framing. It says since when it holds a partial frame,
// so its owner can drop a peer that never finishes one. A frame above
// kUnbudgetedFrameBytes gets its whole buffer once its prefix is read (with
// a budget, only after the budget took its declared length), is read up to
// its last byte and no further, and leaves as that very buffer: nothing of it
// stays behind in the reader. One reader and one writer per connection, each
// used by one thread.
//
// API:
//   MAX_FRAME_BYTES                              67108864
//   FrameReader(fd[, budget]).read_frame(timeout[, wait])
//                                                payload, or FrameError (timed_out: bytes kept)
//   reader.partial_since()                       when the first byte of the frame it holds arrived
//   reader.last_received()                       when the last byte of any frame arrived
//   reader.partial_length()                      the declared length of the frame it holds, once known
//   write_frame(fd, payload)                     one whole frame (a large payload sent from where it lies)
//   frame_too_large_message(length[, max])       "frame too large: L bytes (max 67108864)"
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "executor/ipc/frame_budget.h"

namespace morvex::executor::ipc {

inline constexpr uint32_t MAX_FRAME_BYTES = 67108864;

struct FrameError {
  enum class Kind : uint8_t {
    timed_out,          // nothing complete arrived in time; the reader keeps what it has
    end_of_stream,      // the peer closed, possibly inside a frame
    too_large,          // invalid data: the length prefix exceeds MAX_FRAME_BYTES or what the budget has left
    payload_too_large,  // invalid input: a payload to write exceeds MAX_FRAME_BYTES
    reset,              // the peer closed with bytes of ours unread (EPIPE, ECONNRESET): the frame
                        // last sent to it was not taken whole
    os,                 // the socket failed
  };
  Kind kind;
  std::string message;
};

// `max` is what could have been taken: the frame limit, or what a budget had
// left when the frame was refused.
std::string frame_too_large_message(uint64_t length, uint64_t max = MAX_FRAME_BYTES);

class FrameReader {
 public:
  using Clock = std::chrono::steady_clock;

  // The descriptor stays owned by the caller. With a budget, a frame above
  // kUnbudgetedFrameBytes is read only once the budget takes its length; the
  // reservation lasts until the next read_frame call (the caller has served
  // the frame by then) or until the reader goes.
  explicit FrameReader(int fd, std::shared_ptr<FrameBudget> budget = nullptr) : fd_(fd), budget_(std::move(budget)) {}

  // How long read_frame waits: for a whole frame until the time-out, or
  // until the first read that brings bytes (a frame still incomplete then
  // times out at once, its bytes kept), so that the caller hears of a
  // frame's progress as it comes.
  enum class Wait : uint8_t { whole_frame, first_bytes };

  // A negative timeout waits as long as it takes.
  Result<std::string, FrameError> read_frame(std::chrono::milliseconds timeout, Wait wait = Wait::whole_frame);

  // None while no byte of a next frame has arrived. Bytes already received
  // behind a frame just handed out count from the moment it was handed out.
  std::optional<Clock::time_point> partial_since() const { return partial_since_; }
  // None until the first byte arrives.
  std::optional<Clock::time_point> last_received() const { return last_received_; }
  // None until the prefix of a next frame has been read.
  std::optional<uint32_t> partial_length() const { return length_; }

 private:
  bool holds_partial() const { return length_.has_value() || !pending_.empty(); }
  Result<void, FrameError> take_prefix();
  std::string take_payload();

  int fd_;
  std::shared_ptr<FrameBudget> budget_;
  // The current frame's length once its prefix has been taken off `pending_`.
  std::optional<uint32_t> length_;
  std::string pending_;  // received bytes not yet handed out, the current frame's prefix excluded once read
  FrameReservation reservation_;
  std::optional<Clock::time_point> partial_since_;
  std::optional<Clock::time_point> last_received_;
};

Result<void, FrameError> write_frame(int fd, std::string_view payload);

}  // namespace morvex::executor::ipc
