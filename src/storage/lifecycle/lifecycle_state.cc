// Transition table of the lifecycle state machine.
#include "storage/lifecycle/lifecycle_state.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {
namespace {

using S = LifecycleState;
using E = LifecycleEventKind;

// Checks each lifecycle event against the machine's current state and records what an accepted one
// did. transition() builds that record in a local, returns early with an error on refusal, and
// writes to the machine only after the switch, so a refused event leaves no trace. require() tests
// the state without changing it. The name() tables feed the debug_string() overloads, which render
// events, transitions and the machine as text.
LifecycleError invalid_transition() { return LifecycleError::invalid_lifecycle_state("invalid lifecycle transition"); }

}  // namespace

constexpr core::EnumName<LifecycleState> kLifecycleStateNames[] = {
    {S::Created, "Created"}, {S::Opening, "Opening"}, {S::Recovering, "Recovering"}, {S::Open, "Open"},
    {S::Closing, "Closing"}, {S::Closed, "Closed"},   {S::Failed, "Failed"},
};
std::string_view name(LifecycleState state) { return core::enum_name(kLifecycleStateNames, state, "Failed"); }

constexpr core::EnumName<LifecycleEventKind> kLifecycleEventKindNames[] = {
    {E::BeginOpen, "BeginOpen"},
    {E::FinishOpen, "FinishOpen"},
    {E::BeginRecovery, "BeginRecovery"},
    {E::FinishRecovery, "FinishRecovery"},
    {E::Close, "Close"},
    {E::FinishClose, "FinishClose"},
    {E::RetryClose, "RetryClose"},
    {E::Fail, "Fail"},
};
std::string_view name(LifecycleEventKind kind) { return core::enum_name(kLifecycleEventKindNames, kind, "Fail"); }

constexpr core::EnumName<CloseProgress> kCloseProgressNames[] = {
    {CloseProgress::Started, "Started"},
    {CloseProgress::Retried, "Retried"},
    {CloseProgress::Finished, "Finished"},
    {CloseProgress::Repeated, "Repeated"},
};
std::string_view name(CloseProgress progress) { return core::enum_name(kCloseProgressNames, progress, "Started"); }

std::string debug_string(const LifecycleEvent& event) {
  std::string out(name(event.kind));
  if (event.kind == E::Fail) {
    out += "(\"";
    out += event.failure_reason;
    out += "\")";
  }
  return out;
}

std::string debug_string(const LifecycleTransition& t) {
  std::string out = "LifecycleTransition { event: " + debug_string(t.event);
  out += ", previous: " + std::string(name(t.previous));
  out += ", next: " + std::string(name(t.next));
  // Unset optionals are left out here, so a BeginOpen record goes from next straight to
  // already_closed. The machine's own debug form prints None instead.
  if (t.failure_reason) out += ", failure_reason: \"" + std::string(*t.failure_reason) + "\"";
  if (t.failed_during) out += ", failed_during: " + std::string(name(*t.failed_during));
  if (t.close_progress) out += ", close_progress: " + std::string(name(*t.close_progress));
  out += t.already_closed ? ", already_closed: true }" : ", already_closed: false }";
  return out;
}

LifecycleStateMachine LifecycleStateMachine::created() {
  LifecycleStateMachine machine;
  // A default-built machine starts in Opening, where BeginOpen is refused, so the state is set
  // back to Created to make that event the first legal one.
  machine.state_ = S::Created;
  return machine;
}

LifecycleResult<LifecycleTransition> LifecycleStateMachine::transition(LifecycleEvent event) {
  // previous and next both start as the current state. A branch that leaves next alone therefore
  // describes a move from the state to itself.
  LifecycleTransition t{event, state_, state_, std::nullopt, std::nullopt, std::nullopt, false};
  switch (event.kind) {
    case E::BeginOpen:
      if (state_ != S::Created) return std::unexpected(invalid_transition());
      t.next = S::Opening;
      break;
    case E::FinishOpen:
      if (state_ != S::Opening) return std::unexpected(invalid_transition());
      t.next = S::Open;
      break;
    case E::BeginRecovery:
      if (state_ != S::Opening) return std::unexpected(invalid_transition());
      t.next = S::Recovering;
      break;
    case E::FinishRecovery:
      if (state_ != S::Recovering) return std::unexpected(invalid_transition());
      t.next = S::Open;
      break;
    case E::Fail:
      if (state_ != S::Opening && state_ != S::Recovering && state_ != S::Closing) {
        return std::unexpected(invalid_transition());
      }
      // The state is tested first, so an empty reason sent in Open is reported as an invalid
      // transition, not as a missing reason.
      if (event.failure_reason.empty()) {
        return std::unexpected(LifecycleError::invalid_lifecycle_state("failure reason must not be empty"));
      }
      t.next = S::Failed;
      // Only a view is kept, here and later in the machine, so the reason text must outlive both
      // the machine and the returned record.
      t.failure_reason = event.failure_reason;
      t.failed_during = state_;
      break;
    case E::Close:
      if (state_ == S::Failed) {
        // Fail is the only way into Failed and always sets failed_during_. A failure in Opening
        // stores Opening, so Close is refused from then on; a failure in Closing stores Closing,
        // so Close may start again.
        if (failed_during_ != S::Closing) {
          return std::unexpected(
              LifecycleError::invalid_lifecycle_state("Failed -> Closing requires a prior close-class failure"));
        }
      } else if (state_ != S::Open) {
        return std::unexpected(invalid_transition());
      }
      t.next = S::Closing;
      t.close_progress = CloseProgress::Started;
      break;
    case E::FinishClose:
      if (state_ != S::Closing) return std::unexpected(invalid_transition());
      t.next = S::Closed;
      t.close_progress = CloseProgress::Finished;
      break;
    case E::RetryClose:
      // Repeating the request is harmless: Closing stays Closing and Closed stays Closed, and only
      // the reported progress differs. Failed is refused here, because a failed close is restarted
      // with Close.
      if (state_ == S::Closing) {
        t.close_progress = CloseProgress::Retried;
      } else if (state_ == S::Closed) {
        t.close_progress = CloseProgress::Repeated;
        t.already_closed = true;
      } else {
        return std::unexpected(invalid_transition());
      }
      break;
  }
  state_ = t.next;
  // No other event writes these two fields, so they outlast a later Close and still describe the
  // latest failure once the machine is Closed.
  if (event.kind == E::Fail) {
    failure_reason_ = t.failure_reason;
    failed_during_ = t.failed_during;
  }
  // Events without close progress keep the earlier value: Close followed by Fail still shows
  // Started, next to failed_during Closing.
  if (t.close_progress) close_progress_ = t.close_progress;
  return t;
}

LifecycleResult<void> LifecycleStateMachine::require(LifecycleState required) const {
  if (state_ != required) {
    return std::unexpected(
        LifecycleError::invalid_lifecycle_state("operation is not admitted in current lifecycle state"));
  }
  return {};
}

std::string debug_string(const LifecycleStateMachine& m) {
  std::string out = "LifecycleStateMachine { state: " + std::string(name(m.state()));
  out += ", failure_reason: ";
  out += m.failure_reason() ? "Some(\"" + std::string(*m.failure_reason()) + "\")" : "None";
  out += ", failed_during: ";
  out += m.failed_during() ? "Some(" + std::string(name(*m.failed_during())) + ")" : "None";
  out += ", close_progress: ";
  out += m.close_progress() ? "Some(" + std::string(name(*m.close_progress())) + ")" : "None";
  return out + " }";
}

}  // namespace morvex::storage::lifecycle
