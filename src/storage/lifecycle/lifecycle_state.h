// LifecycleStateMachine: the life of one runtime (durable or in-memory) from
// opening to closed, and the records a transition reports.
//
// States: Created(0) Opening(1) Recovering(2) Open(3) Closing(4) Closed(5) Failed(6).
// Transitions (every other pair is refused, "invalid lifecycle transition"):
//   Created    --BeginOpen-->      Opening
//   Opening    --FinishOpen-->     Open
//   Opening    --BeginRecovery-->  Recovering
//   Recovering --FinishRecovery--> Open
//   Opening, Recovering, Closing --Fail(reason)--> Failed   (failed_during = old state)
//   Open       --Close-->          Closing   (progress Started)
//   Failed     --Close-->          Closing   (only when failed_during is Closing)
//   Closing    --FinishClose-->    Closed    (progress Finished)
//   Closing    --RetryClose-->     Closing   (progress Retried)
//   Closed     --RetryClose-->     Closed    (progress Repeated, already_closed)
// So a close that failed part-way can be retried, a failure while opening
// leaves the runtime unusable, and Closed is final.
//
// Only the runtime that owns a machine changes it, under the runtime lock the
// storage API holds around each runtime; the machine locks nothing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

enum class LifecycleState : uint8_t {
  Created = 0,
  Opening = 1,
  Recovering = 2,
  Open = 3,
  Closing = 4,
  Closed = 5,
  Failed = 6,
};

// The variant name ("Recovering"); also the debug form.
std::string_view name(LifecycleState state);
inline std::string debug_string(LifecycleState state) { return std::string(name(state)); }

enum class LifecycleEventKind : uint8_t {
  BeginOpen = 0,
  FinishOpen = 1,
  BeginRecovery = 2,
  FinishRecovery = 3,
  Close = 4,
  FinishClose = 5,
  RetryClose = 6,
  Fail = 7,
};

std::string_view name(LifecycleEventKind kind);

// One event; only Fail carries a reason (a static text).
struct LifecycleEvent {
  LifecycleEventKind kind = LifecycleEventKind::BeginOpen;
  std::string_view failure_reason;

  static constexpr LifecycleEvent begin_open() { return {LifecycleEventKind::BeginOpen, {}}; }
  static constexpr LifecycleEvent finish_open() { return {LifecycleEventKind::FinishOpen, {}}; }
  static constexpr LifecycleEvent begin_recovery() { return {LifecycleEventKind::BeginRecovery, {}}; }
  static constexpr LifecycleEvent finish_recovery() { return {LifecycleEventKind::FinishRecovery, {}}; }
  static constexpr LifecycleEvent close() { return {LifecycleEventKind::Close, {}}; }
  static constexpr LifecycleEvent finish_close() { return {LifecycleEventKind::FinishClose, {}}; }
  static constexpr LifecycleEvent retry_close() { return {LifecycleEventKind::RetryClose, {}}; }
  static constexpr LifecycleEvent fail(std::string_view reason) { return {LifecycleEventKind::Fail, reason}; }

  bool operator==(const LifecycleEvent&) const = default;
};

// "Fail(\"recovery bootstrap failed\")", "Close".
std::string debug_string(const LifecycleEvent& event);

enum class CloseProgress : uint8_t {
  Started = 0,
  Retried = 1,
  Finished = 2,
  Repeated = 3,
};

std::string_view name(CloseProgress progress);

// What a successful transition did.
struct LifecycleTransition {
  LifecycleEvent event;
  LifecycleState previous;
  LifecycleState next;
  // Present only for Fail.
  std::optional<std::string_view> failure_reason;
  std::optional<LifecycleState> failed_during;
  // Absent for the open, recovery and fail events.
  std::optional<CloseProgress> close_progress;
  // True only for RetryClose in Closed.
  bool already_closed = false;

  bool operator==(const LifecycleTransition&) const = default;
};

std::string debug_string(const LifecycleTransition& transition);

class LifecycleStateMachine {
 public:
  // A new machine is Opening: runtimes are built by their open path.
  LifecycleStateMachine() = default;
  // A machine that has not begun to open.
  static LifecycleStateMachine created();

  LifecycleState state() const { return state_; }
  const std::optional<std::string_view>& failure_reason() const { return failure_reason_; }
  const std::optional<LifecycleState>& failed_during() const { return failed_during_; }
  const std::optional<CloseProgress>& close_progress() const { return close_progress_; }

  // Applies `event` by the table above; on refusal the machine is unchanged.
  LifecycleResult<LifecycleTransition> transition(LifecycleEvent event);

  // The admission test of runtime operations: InvalidLifecycleState
  // "operation is not admitted in current lifecycle state" unless the
  // machine is in `required`.
  LifecycleResult<void> require(LifecycleState required) const;

  bool operator==(const LifecycleStateMachine&) const = default;

 private:
  LifecycleState state_ = LifecycleState::Opening;
  std::optional<std::string_view> failure_reason_;
  std::optional<LifecycleState> failed_during_;
  std::optional<CloseProgress> close_progress_;
};

std::string debug_string(const LifecycleStateMachine& machine);

}  // namespace morvex::storage::lifecycle
