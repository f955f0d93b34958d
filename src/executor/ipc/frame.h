// Frames on an IPC socket: a 4-byte big-endian length and that many bytes of
// JSON, at most MAX_FRAME_BYTES. The length is checked before anything is
// allocated, so a hostile prefix cannot make the reader hold more than
// 64 MiB; an oversize payload is refused before a byte is written, so the
// stream stays aligned.
//
// A FrameReader keeps the bytes of a partly received frame across read
// timeouts: a slow client's frame is completed by a later call instead of
// losing the stream's framing. One reader and one writer per connection, each
// used by one thread.
//
// API:
//   MAX_FRAME_BYTES                              67108864
//   FrameReader(fd).read_frame(timeout)         payload, or FrameError (timed_out: bytes kept)
//   write_frame(fd, payload)                     one whole frame, sent at once
//   frame_too_large_message(length)              "frame too large: L bytes (max 67108864)"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::executor::ipc {

inline constexpr uint32_t MAX_FRAME_BYTES = 67108864;

struct FrameError {
  enum class Kind : uint8_t {
    timed_out,          // nothing complete arrived in time; the reader keeps what it has
    end_of_stream,      // the peer closed, possibly inside a frame
    too_large,          // invalid data: the length prefix exceeds MAX_FRAME_BYTES
    payload_too_large,  // invalid input: a payload to write exceeds MAX_FRAME_BYTES
    os,                 // the socket failed
  };
  Kind kind;
  std::string message;
};

std::string frame_too_large_message(uint64_t length);

class FrameReader {
 public:
  // The descriptor stays owned by the caller.
  explicit FrameReader(int fd) : fd_(fd) {}

  // A negative timeout waits as long as it takes.
  Result<std::string, FrameError> read_frame(std::chrono::milliseconds timeout);

 private:
  int fd_;
  std::string pending_;  // received bytes not yet handed out
};

Result<void, FrameError> write_frame(int fd, std::string_view payload);

}  // namespace morvex::executor::ipc
