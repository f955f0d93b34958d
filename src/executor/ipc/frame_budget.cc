// The budget's lock-free reserve and release: a reservation is taken only when
// it fits whole, so the held total never passes the capacity.
#include "executor/ipc/frame_budget.h"

namespace morvex::executor::ipc {

FrameReservation& FrameReservation::operator=(FrameReservation&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void FrameReservation::reset() {
  if (budget_ && bytes_ > 0) budget_->release(bytes_);
  budget_.reset();
  bytes_ = 0;
}

std::optional<FrameReservation> FrameBudget::try_reserve(const std::shared_ptr<FrameBudget>& budget, uint64_t bytes) {
  uint64_t held = budget->held_.load(std::memory_order_relaxed);
  do {
    if (bytes > budget->capacity_ - held) return std::nullopt;
  } while (!budget->held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return FrameReservation(budget, bytes);
}

uint64_t FrameBudget::available() const {
  const uint64_t held = held_.load(std::memory_order_relaxed);
  return held >= capacity_ ? 0 : capacity_ - held;
}

}  // namespace morvex::executor::ipc
