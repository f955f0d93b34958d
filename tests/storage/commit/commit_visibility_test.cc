/*
 * Pins the rules that tie a commit's allocated, durable, applied, visible and timeline versions
 * together, at three levels. The first test validates a set of facts alone, the second feeds facts
 * to a tracker that remembers the last visible version, and the others pass them to
 * CommitOutcome::create along with a kind, a phase and a durability claim. The tracker and create
 * both report the ordering messages of validate, so a changed ordering rule or wording shows up in
 * several tests. Nearly all expectations compare the full error text, which makes the wording part
 * of the contract.
 */
#include "storage/commit/commit_visibility.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/commit/commit_outcome.h"

namespace morvex::storage::commit {
namespace commit_visibility_test {
namespace {

using V = core::CommitVersion;
using Kind = CommitOutcomeKind;
using Phase = CommitPhase;

// The five parameters share one type, so a swapped pair still compiles; the order is allocated,
// durable, applied, visible, timeline. For example facts(7, {}, 7, 6, 7) is a commit allocated and
// applied at 7, with no durable version, where visibility has only reached 6.
CommitVisibilityFacts facts(std::optional<uint64_t> allocated, std::optional<uint64_t> durable,
                            std::optional<uint64_t> applied, std::optional<uint64_t> visible,
                            std::optional<uint64_t> timeline) {
  // The test is on presence, not on the number, so a 0 would become V(0) and not an empty slot.
  auto v = [](std::optional<uint64_t> x) { return x ? std::optional<V>(V(*x)) : std::nullopt; };
  return CommitVisibilityFacts{v(allocated), v(durable), v(applied), v(visible), v(timeline)};
}

// Folding success into the text "ok" lets accepted and refused facts share one table and one
// comparison.
std::string error_of(const CommitResult<void>& r) { return r.has_value() ? "ok" : r.error().to_string(); }

// The bounds are durable <= allocated, applied <= allocated, visible <= applied, visible <=
// timeline and timeline <= applied. An absent lower version passes, but an absent upper one counts
// as exceeded: durable 5 with nothing allocated fails just as durable 5 over allocated 4 does.
// Durable and applied are not compared with each other, so facts(5, {}, 5, 4, 5) is valid.
TEST(CommitVisibilityFactsTest, OrderingRules) {
  const std::string p = "commit visibility facts are invalid: ";
  struct Case {
    CommitVisibilityFacts f;
    std::string expected;
  };
  // Check order matters where a row breaks two rules. In facts(5, {}, 4, 5, 5) both visible 5 and
  // timeline 5 exceed applied 4, and the visible rule is the one reported; the timeline rule gets
  // its own row by leaving visible empty.
  const std::vector<Case> cases = {
      {facts({}, {}, {}, {}, {}), "ok"},
      {facts(5, 5, 5, 5, 5), "ok"},
      {facts(5, {}, 5, 4, 5), "ok"},
      {facts(4, 5, {}, {}, {}), p + "durable version must not exceed allocated version"},
      {facts({}, 5, {}, {}, {}), p + "durable version must not exceed allocated version"},
      {facts(4, {}, 5, {}, {}), p + "applied version must not exceed allocated version"},
      {facts(5, {}, 4, 5, 5), p + "visible version must not exceed applied version"},
      {facts(5, {}, 5, 5, {}), p + "visible version must not exceed timeline version"},
      {facts(5, {}, 5, 5, 4), p + "visible version must not exceed timeline version"},
      {facts(5, {}, 4, {}, 5), p + "timeline version must not exceed applied version"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.f.validate()), c.expected) << debug_string(c.f);
}

// The steps share one tracker and depend on their order: 3 is published first, and each later call
// is judged against that state.
TEST(VisibleVersionTrackerTest, OnlyMovesForward) {
  VisibleVersionTracker t;
  // Publishing goes through the interface while the final check reads the tracker itself, so both
  // must refer to the same object.
  CommitVisiblePublisher& publisher = t;
  auto first = publisher.publish_from_facts(facts(3, {}, 3, 3, 3));
  ASSERT_TRUE(first.has_value());
  // The flag says whether the visible version moved, followed by the version before and after. A
  // new tracker starts at V(0), hence 0 to 3.
  EXPECT_EQ(*first, (VisiblePublication{true, V(0), V(3)}));
  // Publishing the current version again is a success that reports no movement, so a repeated call
  // is not an error.
  auto again = publisher.publish_from_facts(facts(3, {}, 3, 3, 3));
  EXPECT_EQ(*again, (VisiblePublication{false, V(3), V(3)}));
  // These facts are consistent among themselves; they fail only because the tracker already stands
  // at 3.
  auto lower = publisher.publish_from_facts(facts(2, {}, 2, 2, 2));
  ASSERT_FALSE(lower.has_value());
  EXPECT_EQ(lower.error().to_string(), "commit visibility facts are invalid: visible version cannot regress");
  // Validation alone accepts facts without a visible version, so this refusal is an extra rule of
  // publishing.
  EXPECT_EQ(publisher.publish_from_facts(facts(4, {}, 4, {}, 4)).error().to_string(),
            "commit visibility facts are invalid: visibility facts must include visible version");
  EXPECT_EQ(publisher.publish_from_facts(facts(4, {}, 4, 4, {})).error().to_string(),
            "commit visibility facts are invalid: visible version must not exceed timeline version");
  // Three refused calls, two of them carrying version 4, must leave the tracker at 3.
  EXPECT_EQ(t.visible(), V(3));
}

// One call to CommitOutcome::create. The loop below turns the two booleans into optional
// arguments, so a row states only whether commit facts or a read snapshot are present.
struct OutcomeCase {
  Kind kind;
  Phase phase;
  CommitDurability claim;
  bool with_facts;
  // Independent of with_facts: a row can omit the commit facts and still carry visibility
  // versions, as the row expecting "must carry commit facts" does.
  CommitVisibilityFacts vis;
  bool snapshot;
  std::string expected;  // "ok" or the exact message
};

TEST(CommitOutcomeTest, ChecksByKind) {
  const core::BranchId b = test::branch(1);
  const std::string S = "commit state is invalid: ";
  const std::string P = "commit phase is invalid: ";
  const std::string Vf = "commit visibility facts are invalid: ";
  // Both sets are fully visible at 7 and differ only in the durable version. A visible outcome
  // needs that version when it claims Standard or Always and must lack it when it claims
  // NotDurable, so swapping the two sets flips the result.
  const auto all = facts(7, {}, 7, 7, 7);
  const auto durable_all = facts(7, 7, 7, 7, 7);
  // The commit version is 7 in each row that has commit facts, so a 6 is a deliberate mismatch:
  // visible 6 is well ordered under applied 7, yet does not publish commit 7. The phase also
  // decides which versions may appear. For a durable but not visible outcome, phase Durable
  // forbids an applied version, while phase Applied is accepted with applied 7.
  const std::vector<OutcomeCase> cases = {
      {Kind::Visible, Phase::Visible, CommitDurability::NotDurable, true, all, false, "ok"},
      {Kind::Visible, Phase::Visible, CommitDurability::Standard, true, durable_all, false, "ok"},
      {Kind::Visible, Phase::Visible, CommitDurability::NotDurable, false, all, false, S + "visible outcome must carry commit facts"},
      {Kind::Visible, Phase::Applied, CommitDurability::NotDurable, true, all, false, P + "visible outcome must use visible phase"},
      {Kind::Visible, Phase::Visible, CommitDurability::NotDurable, true, durable_all, false,
       Vf + "non-durable outcome must not preserve durable version"},
      {Kind::Visible, Phase::Visible, CommitDurability::Always, true, all, false, Vf + "durable outcome must preserve durable version"},
      {Kind::Visible, Phase::Visible, CommitDurability::Uncertain, true, all, false, S + "outcome must not claim uncertain durability"},
      {Kind::Visible, Phase::Visible, CommitDurability::NotDurable, true, all, true, S + "mutating outcome must not carry a read snapshot"},
      {Kind::Visible, Phase::Visible, CommitDurability::NotDurable, true, facts(7, {}, 7, 6, 7), false,
       Vf + "visible outcome must publish its commit version"},
      {Kind::NotVisible, Phase::Applied, CommitDurability::NotDurable, true, facts(7, {}, 7, {}, 7), false, "ok"},
      {Kind::NotVisible, Phase::Allocated, CommitDurability::NotDurable, true, facts(7, {}, {}, {}, {}), false, "ok"},
      {Kind::NotVisible, Phase::Allocated, CommitDurability::NotDurable, true, facts(6, {}, {}, {}, {}), false,
       Vf + "not-visible outcome must preserve allocated version"},
      {Kind::NotVisible, Phase::Durable, CommitDurability::NotDurable, true, facts(7, {}, {}, {}, {}), false,
       P + "not-visible outcome must use an allocated or applied non-visible phase"},
      {Kind::NotVisible, Phase::Allocated, CommitDurability::Standard, true, facts(7, {}, {}, {}, {}), false,
       S + "not-visible outcome must not claim durability"},
      {Kind::NotVisible, Phase::Allocated, CommitDurability::NotDurable, true, facts(7, 7, {}, {}, {}), false,
       Vf + "not-visible outcome must not preserve durable version"},
      {Kind::NotVisible, Phase::Applied, CommitDurability::NotDurable, true, facts(7, {}, {}, {}, {}), false,
       Vf + "applied not-visible outcome must preserve applied version"},
      {Kind::NotVisible, Phase::Applied, CommitDurability::NotDurable, true, all, false,
       Vf + "not-visible outcome must not publish its commit version"},
      {Kind::DurableButNotVisible, Phase::Durable, CommitDurability::Standard, true, facts(7, 7, {}, {}, {}), false, "ok"},
      {Kind::DurableButNotVisible, Phase::Applied, CommitDurability::Always, true, facts(7, 7, 7, {}, 7), false, "ok"},
      {Kind::DurableButNotVisible, Phase::Visible, CommitDurability::Standard, true, facts(7, 7, {}, {}, {}), false,
       P + "durable-but-not-visible outcome must use a durable non-visible phase"},
      {Kind::DurableButNotVisible, Phase::Durable, CommitDurability::NotDurable, true, facts(7, {}, {}, {}, {}), false,
       S + "durable-but-not-visible outcome must claim durable WAL success"},
      {Kind::DurableButNotVisible, Phase::Durable, CommitDurability::Standard, true, facts(7, 7, 7, {}, {}), false,
       Vf + "durable-not-applied outcome must not preserve applied version"},
      {Kind::DurableButNotVisible, Phase::Applied, CommitDurability::Standard, true, facts(7, 7, 7, 7, 7), false,
       Vf + "durable-but-not-visible outcome must not publish visibility"},
      {Kind::Replay, Phase::Replay, CommitDurability::Standard, true, facts(7, 7, 7, 7, 7), false, "ok"},
      {Kind::Replay, Phase::Visible, CommitDurability::Standard, true, facts(7, 7, 7, 7, 7), false, P + "replay outcome must use replay phase"},
      {Kind::Replay, Phase::Replay, CommitDurability::NotDurable, true, all, true, S + "replay outcome must not carry a read snapshot"},
      {Kind::ReadOnly, Phase::RejectedBeforeAllocation, CommitDurability::NotDurable, false, {}, true, "ok"},
      {Kind::ReadOnly, Phase::Allocated, CommitDurability::NotDurable, false, {}, true,
       P + "read-only outcome must use rejected-before-allocation phase"},
      {Kind::ReadOnly, Phase::RejectedBeforeAllocation, CommitDurability::NotDurable, true, {}, true,
       S + "read-only outcome must not carry commit facts"},
      {Kind::ReadOnly, Phase::RejectedBeforeAllocation, CommitDurability::NotDurable, false, {}, false,
       S + "read-only outcome must carry a read snapshot"},
      {Kind::ReadOnly, Phase::RejectedBeforeAllocation, CommitDurability::NotDurable, false, facts(7, {}, {}, {}, {}), true,
       S + "read-only outcome must not publish visibility"},
  };
  for (const auto& c : cases) {
    std::optional<CommitFacts> f;
    // Version 7 is what the rows' allocated and visible versions are measured against; changing it
    // here alone would break most accepted rows.
    if (c.with_facts) f = CommitFacts{std::nullopt, b, V(7), core::Timestamp(9)};
    std::optional<CommitReadSnapshot> snap;
    // The snapshot uses the outcome's own branch, so the branch rule for snapshots cannot
    // interfere; that rule has its own check in the next test.
    if (c.snapshot) snap = CommitReadSnapshot{b, V(3)};
    auto r = CommitOutcome::create(b, c.kind, c.phase, c.claim, f, {}, c.vis, snap);
    EXPECT_EQ(r.has_value() ? "ok" : r.error().to_string(), c.expected)
        << static_cast<int>(c.kind) << "/" << static_cast<int>(c.phase);
  }
}

TEST(CommitOutcomeTest, BranchAndReadOnlyDetails) {
  const core::BranchId b = test::branch(1);
  // Phase, claim and versions fit a visible outcome at 7, which leaves the commit facts' branch 2
  // against the outcome's branch 1 as the sole conflict.
  auto mismatch = CommitOutcome::create(b, Kind::Visible, Phase::Visible, kClaimNone,
                                        CommitFacts{std::nullopt, test::branch(2), V(7), core::Timestamp(9)}, {},
                                        facts(7, {}, 7, 7, 7), std::nullopt);
  EXPECT_EQ(mismatch.error().kind(), CommitRuntimeError::Kind::BranchMismatch);
  // A single nonzero count is enough for the refusal; the snapshot is present and on the right
  // branch, so no other read-only rule fires.
  auto counted = CommitOutcome::create(b, Kind::ReadOnly, Phase::RejectedBeforeAllocation, kClaimNone, std::nullopt,
                                       CommitMutationCounts{0, 1, 0}, {}, CommitReadSnapshot{b, V(1)});
  EXPECT_EQ(counted.error().to_string(), "commit state is invalid: read-only outcome must not report mutations");
  auto other = CommitOutcome::create(b, Kind::ReadOnly, Phase::RejectedBeforeAllocation, kClaimNone, std::nullopt, {}, {},
                                     CommitReadSnapshot{test::branch(2), V(1)});
  EXPECT_EQ(other.error().to_string(), "commit state is invalid: read-only snapshot branch must match outcome branch");
  // Invalid visibility ordering is reported before the kind's rules.
  auto order = CommitOutcome::create(b, Kind::Visible, Phase::Visible, kClaimNone,
                                     CommitFacts{std::nullopt, b, V(7), core::Timestamp(9)}, {},
                                     facts(7, {}, 7, 7, {}), std::nullopt);
  // Visible is 7 while the timeline version is absent, and an absent bound counts as exceeded.
  EXPECT_EQ(order.error().to_string(),
            "commit visibility facts are invalid: visible version must not exceed timeline version");
}

}  // namespace
}  // namespace commit_visibility_test
}  // namespace morvex::storage::commit
