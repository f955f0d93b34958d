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
// A large frame is received in reads of at most this size into the buffer
// it was given whole; only the pages its bytes reach are ever touched.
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

std::string frame_too_large_message(uint64_t length, uint64_t max) {
  return "frame too large: " + std::to_string(length) + " bytes (max " + std::to_string(max) + ")";
}

Result<void, FrameError> FrameReader::take_prefix() {
  const uint32_t length = frame_decode_length(pending_);
  // Nothing past the prefix is consumed from a refused frame.
  if (length > MAX_FRAME_BYTES) return frame_fail(FrameError::Kind::too_large, frame_too_large_message(length));
  if (length <= kUnbudgetedFrameBytes) {
    pending_.erase(0, kFrameHeaderBytes);
    length_ = length;
    return {};
  }
  if (budget_) {
    auto reservation = FrameBudget::try_reserve(budget_, length);
    if (!reservation)
      return frame_fail(FrameError::Kind::too_large, frame_too_large_message(length, budget_->available()));
    reservation_ = std::move(*reservation);
  }
  // Whatever followed the prefix belongs to this frame: one read never takes
  // more than kFrameReadChunk bytes, and the frame is longer.
  std::string body;
  body.reserve(length);
  body.append(pending_, kFrameHeaderBytes);
  pending_ = std::move(body);
  length_ = length;
  return {};
}

std::string FrameReader::take_payload() {
  const uint32_t length = *length_;
  length_.reset();
  std::string payload;
  if (length > kUnbudgetedFrameBytes) {
    // Read to its exact end: the buffer is the payload.
    payload = std::exchange(pending_, std::string());
  } else {
    payload = pending_.substr(0, length);
    pending_.erase(0, length);
  }
  partial_since_ = pending_.empty() ? std::nullopt : std::optional(Clock::now());
  return payload;
}

Result<std::string, FrameError> FrameReader::read_frame(std::chrono::milliseconds timeout, Wait wait) {
  // Between frames, a reservation is the last frame's, which has been served.
  if (!length_) reservation_.reset();
  const auto deadline = Clock::now() + timeout;
  bool received = false;
  while (true) {
    if (!length_ && pending_.size() >= kFrameHeaderBytes) MORVEX_TRY(take_prefix());
    if (length_ && pending_.size() >= *length_) return take_payload();
    // A peer that always has a little more ready would otherwise keep this
    // call reading past its time-out, and its caller from checking on it.
    if (received && (wait == Wait::first_bytes || (timeout.count() >= 0 && Clock::now() >= deadline)))
      return frame_fail(FrameError::Kind::timed_out, "timed out");
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd descriptor{fd_, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return frame_fail(FrameError::Kind::os, std::strerror(errno));
    }
    if (ready == 0) return frame_fail(FrameError::Kind::timed_out, "timed out");
    size_t chunk = kFrameReadChunk;
    if (length_) {
      const size_t missing = *length_ - pending_.size();
      // A large frame stops at its own end, so it can leave as one buffer.
      chunk = *length_ > kUnbudgetedFrameBytes ? std::min(missing, kFrameLargeChunk) : std::max(kFrameReadChunk, missing);
    }
    const bool was_partial = holds_partial();
    const size_t old_size = pending_.size();
    pending_.resize(old_size + chunk);
    const ssize_t got = ::recv(fd_, pending_.data() + old_size, chunk, 0);
    if (got <= 0) {
      pending_.resize(old_size);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got < 0) return frame_fail(errno == ECONNRESET ? FrameError::Kind::reset : FrameError::Kind::os,
                                     std::strerror(errno));
      return frame_fail(FrameError::Kind::end_of_stream,
                        was_partial ? "end of stream inside a frame" : "end of stream");
    }
    pending_.resize(old_size + static_cast<size_t>(got));
    received = true;
    last_received_ = Clock::now();
    if (!was_partial) partial_since_ = last_received_;
  }
}

namespace {

// Sends all of `bytes`, `more` telling the socket that the frame goes on.
Result<void, FrameError> send_all(int fd, std::string_view bytes, bool more) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return frame_fail(FrameError::Kind::os, "write timed out");
      // The peer is gone without having taken the whole frame.
      if (errno == EPIPE || errno == ECONNRESET) return frame_fail(FrameError::Kind::reset, std::strerror(errno));
      return frame_fail(FrameError::Kind::os, std::strerror(errno));
    }
    sent += static_cast<size_t>(wrote);
  }
  return {};
}

}  // namespace

Result<void, FrameError> write_frame(int fd, std::string_view payload) {
  if (payload.size() > MAX_FRAME_BYTES) {
    return frame_fail(FrameError::Kind::payload_too_large, "frame payload too large: " + std::to_string(payload.size()) +
                                                               " bytes (max " + std::to_string(MAX_FRAME_BYTES) + ")");
  }
  std::string header;
  const auto length = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xff));
  // A large payload (a command of megabytes) is sent from where it lies
  // after its prefix, not copied behind it first; a small one goes in one
  // send with it.
  if (payload.size() > kUnbudgetedFrameBytes) {
    MORVEX_TRY(send_all(fd, header, true));
    return send_all(fd, payload, false);
  }
  header.append(payload);
  return send_all(fd, header, false);
}

}  // namespace morvex::executor::ipc
