// FrameBudget: the bytes that partly received frames may hold across every
// connection of one IPC server. Without it, each connection could hold up to
// MAX_FRAME_BYTES of a frame that never finishes, so an owner's memory was
// bounded only by the connection cap times 64 MiB. A reader reserves a
// frame's declared length when its prefix arrives, before it allocates, and
// gives it back when the frame has been served or the connection ends; a
// frame that does not fit is refused like an oversize one.
//
// Frames of at most kUnbudgetedFrameBytes take no reservation: an owner
// whose budget is held by large frames still answers ordinary commands, and
// all its connections together hold at most 128 x 64 KiB that way.
//
// Any thread may reserve and release at once (one atomic counter). A
// FrameReservation is owned by one reader.
//
// API:
//   kPartialFrameBudgetBytes (256 MiB), kUnbudgetedFrameBytes (64 KiB)
//   FrameBudget(capacity)
//   budget.try_reserve(budget_ptr, bytes)   reservation, or none when it would not fit
//   budget.held() / available() / capacity()
//   FrameReservation                        move-only; releases its bytes when reset or destroyed
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace morvex::executor::ipc {

inline constexpr uint64_t kPartialFrameBudgetBytes = uint64_t{256} << 20;
inline constexpr uint32_t kUnbudgetedFrameBytes = uint32_t{64} << 10;

class FrameBudget;

class FrameReservation {
 public:
  FrameReservation() = default;
  FrameReservation(FrameReservation&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
  FrameReservation& operator=(FrameReservation&& other) noexcept;
  FrameReservation(const FrameReservation&) = delete;
  FrameReservation& operator=(const FrameReservation&) = delete;
  ~FrameReservation() { reset(); }

  void reset();
  uint64_t bytes() const { return bytes_; }

 private:
  friend class FrameBudget;
  FrameReservation(std::shared_ptr<FrameBudget> budget, uint64_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}

  std::shared_ptr<FrameBudget> budget_;
  uint64_t bytes_ = 0;
};

class FrameBudget {
 public:
  explicit FrameBudget(uint64_t capacity) : capacity_(capacity) {}

  // The reservation keeps `budget` alive, so it may outlive its other holders.
  static std::optional<FrameReservation> try_reserve(const std::shared_ptr<FrameBudget>& budget, uint64_t bytes);

  uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  uint64_t available() const;
  uint64_t capacity() const { return capacity_; }

 private:
  friend class FrameReservation;
  void release(uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

  const uint64_t capacity_;
  std::atomic<uint64_t> held_{0};
};

}  // namespace morvex::executor::ipc
