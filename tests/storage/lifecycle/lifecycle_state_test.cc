/*
 * Tests the lifecycle state machine by running events against it and checking the state, the
 * returned transition and the refusals. A helper first brings a fresh machine into a wanted state
 * using legal events, then one test tries every listed event in every listed state against a table
 * of permitted moves. Further tests look at what a transition carries besides its states: the
 * failure reason, the state in which the failure arose, and the progress of closing. History
 * matters as well as state, since a failed machine accepts a close only if it failed while
 * closing.
 */
#include "storage/lifecycle/lifecycle_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvex::storage::lifecycle {
namespace lifecycle_state_test {
namespace {

using S = LifecycleState;
using K = LifecycleEventKind;

// Seven states and the eight events below give 56 pairs. A new state or event has to be added to
// these lists, or the table test will not try it.
constexpr S kStates[] = {S::Created, S::Opening, S::Recovering, S::Open, S::Closing, S::Closed, S::Failed};
constexpr K kEvents[] = {K::BeginOpen, K::FinishOpen, K::BeginRecovery, K::FinishRecovery,
                         K::Close,     K::FinishClose, K::RetryClose,   K::Fail};

// Fail needs a reason that is not empty, otherwise it is refused with a message of its own.
// Supplying "boom" leaves the outcome to the state alone; the other events carry an empty reason.
LifecycleEvent event_of(K kind) { return {kind, kind == K::Fail ? std::string_view("boom") : std::string_view()}; }

// Drives a fresh machine into `target` through legal events only; Failed is
// reached from Closing when `failed_in_close`, from Recovering otherwise.
LifecycleStateMachine machine_in(S target, bool failed_in_close = false) {
  // No event leads to Created, and a default-constructed machine already starts in Opening, so
  // this state is available only from its factory.
  if (target == S::Created) return LifecycleStateMachine::created();
  LifecycleStateMachine m;
  // EXPECT is required here, because a GoogleTest ASSERT returns without a value and this helper
  // returns a machine. A refused step is reported and the run goes on to the final state check.
  auto step = [&](LifecycleEvent e) { EXPECT_TRUE(m.transition(e).has_value()) << debug_string(e); };
  switch (target) {
    // Created has already returned above and is listed to keep the switch complete. Opening needs
    // no step.
    case S::Created:
    case S::Opening: break;
    case S::Recovering: step(LifecycleEvent::begin_recovery()); break;
    case S::Open: step(LifecycleEvent::finish_open()); break;
    case S::Closing:
      step(LifecycleEvent::finish_open());
      step(LifecycleEvent::close());
      break;
    case S::Closed:
      step(LifecycleEvent::finish_open());
      step(LifecycleEvent::close());
      step(LifecycleEvent::finish_close());
      break;
    case S::Failed:
      // Both routes end in Failed but record a different origin, Closing or Recovering, and that
      // origin decides whether a later close is accepted.
      if (failed_in_close) {
        step(LifecycleEvent::finish_open());
        step(LifecycleEvent::close());
      } else {
        step(LifecycleEvent::begin_recovery());
      }
      step(LifecycleEvent::fail("recovery bootstrap failed"));
      break;
  }
  EXPECT_EQ(m.state(), target);
  return m;
}

struct Allowed {
  S from;
  K event;
  S to;
};

// The whole table: every listed pair moves as given; every other pair is
// refused and leaves the machine exactly as it was.
TEST(LifecycleStateMachineTest, TransitionTableIsExact) {
  // Eleven of the 56 pairs are permitted, so 45 must be refused. Failed with Close is not listed,
  // because machine_in fails during recovery by default; the accepted case has its own test below.
  const std::vector<Allowed> allowed = {
      {S::Created, K::BeginOpen, S::Opening},       {S::Opening, K::FinishOpen, S::Open},
      {S::Opening, K::BeginRecovery, S::Recovering}, {S::Recovering, K::FinishRecovery, S::Open},
      {S::Opening, K::Fail, S::Failed},             {S::Recovering, K::Fail, S::Failed},
      {S::Closing, K::Fail, S::Failed},             {S::Open, K::Close, S::Closing},
      {S::Closing, K::FinishClose, S::Closed},      {S::Closing, K::RetryClose, S::Closing},
      {S::Closed, K::RetryClose, S::Closed},
  };
  for (S from : kStates) {
    for (K kind : kEvents) {
      // Each pair gets its own machine, since an accepted event would change the starting state
      // for the next one.
      LifecycleStateMachine m = machine_in(from);
      const LifecycleStateMachine before = m;
      auto result = m.transition(event_of(kind));
      // Stays null when the pair is not in the table, which means that a refusal is expected.
      const Allowed* rule = nullptr;
      for (const auto& a : allowed) {
        if (a.from == from && a.event == kind) rule = &a;
      }
      SCOPED_TRACE(std::string(name(from)) + " + " + std::string(name(kind)));
      if (rule != nullptr) {
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        EXPECT_EQ(result->previous, from);
        EXPECT_EQ(result->next, rule->to);
        EXPECT_EQ(m.state(), rule->to);
        continue;
      }
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), LifecycleError::Kind::InvalidLifecycleState);
      // Failed (raised while recovering) + Close has its own refusal.
      const bool failed_close = from == S::Failed && kind == K::Close;
      EXPECT_EQ(result.error().to_string(),
                failed_close ? "invalid lifecycle state: Failed -> Closing requires a prior close-class failure"
                             : "invalid lifecycle state: invalid lifecycle transition");
      // Compares the whole machine and not only its state, so a refused event may not leave a
      // changed reason, origin or close progress behind.
      EXPECT_EQ(m, before);
    }
  }
}

// Opening is the starting point, so BeginOpen, which is legal only from Created, comes too late
// for a new machine.
TEST(LifecycleStateMachineTest, NewMachineIsOpeningAndRefusesBeginOpen) {
  LifecycleStateMachine m;
  EXPECT_EQ(m.state(), S::Opening);
  EXPECT_FALSE(m.failed_during().has_value());
  EXPECT_FALSE(m.close_progress().has_value());
  auto refused = m.transition(LifecycleEvent::begin_open());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "invalid lifecycle transition");
  // Uses a separate machine for each event, because the first accepted one would already have left
  // Opening.
  EXPECT_TRUE(LifecycleStateMachine().transition(LifecycleEvent::finish_open()).has_value());
  EXPECT_TRUE(LifecycleStateMachine().transition(LifecycleEvent::begin_recovery()).has_value());
}

TEST(LifecycleStateMachineTest, FailRecordsReasonAndOrigin) {
  LifecycleStateMachine m = machine_in(S::Recovering);
  // The state would allow Fail here, so the refusal comes from the empty reason alone. The machine
  // stays in Recovering and can be used for the valid failure that follows.
  auto empty = m.transition(LifecycleEvent::fail(""));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().to_string(), "invalid lifecycle state: failure reason must not be empty");
  EXPECT_EQ(m.state(), S::Recovering);

  auto t = m.transition(LifecycleEvent::fail("recovery bootstrap failed"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->failure_reason, std::optional<std::string_view>("recovery bootstrap failed"));
  // The origin is the state before the move, Recovering, and it appears both in the transition and
  // in the machine.
  EXPECT_EQ(t->failed_during, S::Recovering);
  EXPECT_FALSE(t->close_progress.has_value());
  EXPECT_EQ(m.failure_reason(), std::optional<std::string_view>("recovery bootstrap failed"));
  EXPECT_EQ(m.failed_during(), S::Recovering);

  // Fail from Open is not a transition.
  LifecycleStateMachine open = machine_in(S::Open);
  EXPECT_EQ(open.transition(LifecycleEvent::fail("x")).error().reason(), "invalid lifecycle transition");
}

TEST(LifecycleStateMachineTest, CloseFailureCanBeRetriedToTheEnd) {
  LifecycleStateMachine m = machine_in(S::Failed, /*failed_in_close=*/true);
  EXPECT_EQ(m.failed_during(), S::Closing);
  // Accepted because the failure arose in Closing. After a failure in recovery the same event is
  // refused, as the table test checks.
  auto reclose = m.transition(LifecycleEvent::close());
  ASSERT_TRUE(reclose.has_value());
  EXPECT_EQ(reclose->previous, S::Failed);
  EXPECT_EQ(reclose->close_progress, CloseProgress::Started);
  EXPECT_FALSE(reclose->failure_reason.has_value());
  EXPECT_EQ(m.state(), S::Closing);

  // Retrying while still closing keeps the state and reports Retried, with already_closed false.
  auto retried = m.transition(LifecycleEvent::retry_close());
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->close_progress, CloseProgress::Retried);
  EXPECT_FALSE(retried->already_closed);

  auto finished = m.transition(LifecycleEvent::finish_close());
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->close_progress, CloseProgress::Finished);
  EXPECT_EQ(m.close_progress(), CloseProgress::Finished);

  // Once closed, a retry is accepted as a harmless repeat: the state stays Closed, already_closed
  // is true and the progress changes from Finished to Repeated. FinishClose gets no such leniency
  // and is refused below.
  auto repeated = m.transition(LifecycleEvent::retry_close());
  ASSERT_TRUE(repeated.has_value());
  EXPECT_TRUE(repeated->already_closed);
  EXPECT_EQ(repeated->close_progress, CloseProgress::Repeated);
  EXPECT_EQ(m.state(), S::Closed);
  EXPECT_EQ(m.close_progress(), CloseProgress::Repeated);
  EXPECT_FALSE(m.transition(LifecycleEvent::finish_close()).has_value());
}

TEST(LifecycleStateMachineTest, OpenTransitionsCarryNoCloseProgress) {
  LifecycleStateMachine m;
  auto t = m.transition(LifecycleEvent::begin_recovery());
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->close_progress.has_value());
  EXPECT_FALSE(t->failure_reason.has_value());
  EXPECT_FALSE(t->failed_during.has_value());
  // Unset optional fields are left out of this text altogether, unlike in LifecycleError, where
  // they print as None.
  EXPECT_EQ(debug_string(*t),
            "LifecycleTransition { event: BeginRecovery, previous: Opening, next: Recovering, already_closed: false }");
}

// Checks the state without sending an event, so it also works on a const machine. A mismatch gives
// an error with the admission message, not the one for an invalid transition.
TEST(LifecycleStateMachineTest, RequireAdmitsOnlyTheNamedState) {
  const LifecycleStateMachine open = machine_in(S::Open);
  EXPECT_TRUE(open.require(S::Open).has_value());
  auto refused = open.require(S::Closing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "invalid lifecycle state: operation is not admitted in current lifecycle state");
  EXPECT_EQ(refused.error().code(), "failed_precondition.lifecycle.state");
}

}  // namespace
}  // namespace lifecycle_state_test
}  // namespace morvex::storage::lifecycle
