#include "executor/ipc/frame.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace morvex::executor::ipc {

namespace {

constexpr size_t kFrameHeaderBytes = 4;
constexpr size_t kFrameReadChunk = 8192;
// A large frame is received in pieces of at most this size, so memory grows
// with what actually arrives.
constexpr size_t kFrameLargeChunk = size_t{1} << 20;

std::unexpected<FrameError> frame_fail(FrameError::Kind kind, std::string message) {
  return std::unexpected(FrameError{kind, std::move(message)});
}

uint32_t frame_decode_length(std::string_view header) {
  uint32_t length = 0;
  for (size_t i = 0; i < kFrameHeaderBytes; ++i) length = (length << 8) | static_cast<uint8_t>(header[i]);
  return length;
}

}  // namespace

std::string frame_too_large_message(uint64_t length) {
  return "frame too large: " + std::to_string(length) + " bytes (max " + std::to_string(MAX_FRAME_BYTES) + ")";
}

Result<std::string, FrameError> FrameReader::read_frame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    size_t wanted = kFrameHeaderBytes;
    if (pending_.size() >= kFrameHeaderBytes) {
      const uint32_t length = frame_decode_length(pending_);
      // Nothing past the prefix is consumed from a refused frame.
      if (length > MAX_FRAME_BYTES) return frame_fail(FrameError::Kind::too_large, frame_too_large_message(length));
      wanted = kFrameHeaderBytes + length;
      if (pending_.size() >= wanted) {
        std::string payload = pending_.substr(kFrameHeaderBytes, length);
        pending_.erase(0, wanted);
        return payload;
      }
    }
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd descriptor{fd_, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return frame_fail(FrameError::Kind::os, std::strerror(errno));
    }
    if (ready == 0) return frame_fail(FrameError::Kind::timed_out, "timed out");
    const size_t missing = wanted - pending_.size();
    const size_t chunk = std::max(kFrameReadChunk, std::min(missing, kFrameLargeChunk));
    const size_t old_size = pending_.size();
    pending_.resize(old_size + chunk);
    const ssize_t got = ::recv(fd_, pending_.data() + old_size, chunk, 0);
    if (got <= 0) {
      pending_.resize(old_size);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got < 0) return frame_fail(FrameError::Kind::os, std::strerror(errno));
      return frame_fail(FrameError::Kind::end_of_stream,
                        old_size == 0 ? "end of stream" : "end of stream inside a frame");
    }
    pending_.resize(old_size + static_cast<size_t>(got));
  }
}

Result<void, FrameError> write_frame(int fd, std::string_view payload) {
  if (payload.size() > MAX_FRAME_BYTES) {
    return frame_fail(FrameError::Kind::payload_too_large, "frame payload too large: " + std::to_string(payload.size()) +
                                                               " bytes (max " + std::to_string(MAX_FRAME_BYTES) + ")");
  }
  std::string frame;
  frame.reserve(kFrameHeaderBytes + payload.size());
  const auto length = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  frame.append(payload);
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t wrote = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return frame_fail(FrameError::Kind::os, "write timed out");
      return frame_fail(FrameError::Kind::os, std::strerror(errno));
    }
    sent += static_cast<size_t>(wrote);
  }
  return {};
}

}  // namespace morvex::executor::ipc
