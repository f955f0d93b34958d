/*
 * Checks the record of an unresolved durable commit and the gate that holds at most one such
 * record. While a record is held, the gate refuses mutating commits; clearing or replacing it
 * requires naming exactly the record that is held. An admitted commit holds an open span until its
 * admission ends or is destroyed, and the gate counts the open spans. The tests cover the record's
 * validation rules, the gate's transitions, the life of a span, and admissions from several
 * threads while a record comes and goes.
 */
#include "storage/commit/commit_durable_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixtures/rows.h"

namespace morvex::storage::commit {
namespace commit_durable_gate_test {
namespace {

using V = core::CommitVersion;
using K = CommitRuntimeError::Kind;

CommitFacts facts_at(uint64_t version, uint64_t ts = 50) {
  return CommitFacts{std::nullopt, test::branch(0x11), V(version), core::Timestamp(ts)};
}

TEST(CommitUnresolvedDurableTest, BuildersProduceValidRecords) {
  auto applied = CommitUnresolvedDurable::applied_not_visible(facts_at(4), CommitDurability::NotDurable, "visible publication failed");
  ASSERT_TRUE(applied.has_value());
  // The second and fourth facts, durable and visible, stay unset: nothing was claimed durable and
  // the publication failed.
  EXPECT_EQ(applied->visibility, (CommitVisibilityFacts{V(4), std::nullopt, V(4), std::nullopt, V(4)}));
  EXPECT_TRUE(applied->applied);
  auto applied_durable = CommitUnresolvedDurable::applied_not_visible(facts_at(4), CommitDurability::Always, "r");
  // With a durable claim the same builder also fills in the durable version.
  EXPECT_EQ(applied_durable->visibility.durable, V(4));
  auto durable = CommitUnresolvedDurable::durable_not_applied_with_facts(facts_at(4), CommitDurability::Standard, "apply failed");
  ASSERT_TRUE(durable.has_value());
  EXPECT_EQ(durable->visibility, (CommitVisibilityFacts{V(4), V(4), std::nullopt, std::nullopt, std::nullopt}));
  // Each builder refuses a claim that contradicts its state. A commit that is not applied is worth
  // recording here only if the WAL holds it, so NotDurable is an error.
  EXPECT_EQ(CommitUnresolvedDurable::durable_not_applied_with_facts(facts_at(4), CommitDurability::NotDurable, "r").error().to_string(),
            "commit state is invalid: durable-not-applied unresolved commit must claim durable WAL success");
  EXPECT_EQ(CommitUnresolvedDurable::applied_not_visible(facts_at(4), CommitDurability::Uncertain, "r").error().to_string(),
            "commit state is invalid: applied-not-visible unresolved commit cannot have uncertain durability");
}

TEST(CommitUnresolvedDurableTest, ValidationRules) {
  const auto base = CommitUnresolvedDurable::applied_not_visible(facts_at(4), CommitDurability::NotDurable, "r").value();
  const std::string S = "commit state is invalid: ";
  const std::string Vf = "commit visibility facts are invalid: ";
  struct Case {
    CommitUnresolvedDurable r;
    std::string expected;
  };
  std::vector<Case> cases;
  // Each case starts from a valid record, breaks it, and expects the message of the rule that
  // validate reports first.
  auto c = base;
  c.visibility.durable = V(4);  // claim 0 with a durable fact
  cases.push_back({c, Vf + "not-durable applied-not-visible commit must not claim durable progress"});
  c = base;
  // The range becomes 5 to 4.
  c.first_version = V(5);
  cases.push_back({c, S + "unresolved durable range must not start after its end"});
  c = base;
  // The range 4 to 5 is in order, but the allocated version is still 4 and no longer matches its
  // end.
  c.last_version = V(5);
  cases.push_back({c, Vf + "unresolved durable commit must preserve allocated version"});
  c = base;
  // The base was built as NotDurable, so its durable fact is unset and cannot back this claim.
  c.durability_claim = CommitDurability::Standard;
  cases.push_back({c, Vf + "unresolved durable commit must preserve durable version"});
  c = base;
  c.visibility.timeline = V(3);
  cases.push_back({c, Vf + "applied-not-visible unresolved commit must preserve timeline version"});
  c = base;
  c.visibility.visible = V(4);
  cases.push_back({c, Vf + "applied-not-visible unresolved commit must not claim visibility"});
  c = CommitUnresolvedDurable::durable_not_applied_with_facts(facts_at(4), CommitDurability::Standard, "r").value();
  c.visibility.applied = V(4);
  cases.push_back({c, Vf + "durable-not-applied unresolved commit must not claim applied or visible progress"});
  // Built on the case before, without a reset. Applied progress is still forbidden for this kind
  // of record, but 5 also exceeds the allocated version 4, and that rule is reported first.
  c.visibility.applied = V(5);
  cases.push_back({c, Vf + "applied version must not exceed allocated version"});
  for (const auto& x : cases) {
    auto r = x.r.validate();
    EXPECT_EQ(r.has_value() ? "ok" : r.error().to_string(), x.expected) << debug_string(x.r);
  }
}

TEST(CommitUnresolvedDurableGateTest, RecordClearReplace) {
  auto gate = CommitUnresolvedDurableGate::create();
  const auto rec = CommitUnresolvedDurable::applied_not_visible(facts_at(4), CommitDurability::NotDurable, "visible publication failed").value();
  // Clearing and replacing are errors on an empty gate, not silent successes.
  EXPECT_EQ(gate->clear_exact(rec).error().to_string(), "commit state is invalid: cannot clear empty unresolved durable gate");
  EXPECT_EQ(gate->replace_exact(rec, rec).error().to_string(),
            "commit state is invalid: cannot replace empty unresolved durable gate");
  ASSERT_TRUE(gate->record_unresolved(rec).has_value());
  ASSERT_TRUE(gate->record_unresolved(rec).has_value());  // the same record again

  auto other_reason = rec;
  // The reason is part of a record's identity: a record that differs in nothing else is refused as
  // a different commit.
  other_reason.reason = "another step";
  EXPECT_EQ(gate->record_unresolved(other_reason).error().to_string(),
            "commit state is invalid: different unresolved durable commit is already recorded");
  auto other_ts = rec;
  other_ts.timestamp = core::Timestamp(51);
  EXPECT_EQ(gate->clear_exact(other_ts).error().to_string(),
            "commit state is invalid: cannot clear different unresolved durable commit");
  // The refused calls above left the held record as it was.
  EXPECT_EQ(**gate->unresolved(), rec);

  // A refused admission names the record's branch and last version.
  auto refused = gate->admit_mutating_commit();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "commit version 4 for branch " + core::to_string(test::branch(0x11)) +
                " is unresolved and blocks mutating commits: durable commit must be replayed or reconciled first");
  EXPECT_EQ(gate->require_no_unresolved_fact().error().kind(), K::UnresolvedDurableCommit);
  // A refused admission must not leave a span open.
  EXPECT_EQ(gate->open_admission_spans(), 0u);

  EXPECT_EQ(gate->replace_exact(other_ts, rec).error().to_string(),
            "commit state is invalid: cannot replace different unresolved durable commit");
  auto invalid = rec;
  // A replacement is validated before it is taken. This one claims visibility for an
  // applied-not-visible commit.
  invalid.visibility.visible = V(4);
  EXPECT_EQ(gate->replace_exact(rec, invalid).error().kind(), K::InvalidVisibilityFacts);
  // The first argument names the record now held, the second the one that takes its place. The
  // gate stays closed throughout.
  ASSERT_TRUE(gate->replace_exact(rec, other_ts).has_value());
  EXPECT_EQ(gate->require_no_unresolved_fact().error().kind(), K::UnresolvedDurableCommit);
  ASSERT_TRUE(gate->clear_exact(other_ts).has_value());
  EXPECT_FALSE(gate->unresolved()->has_value());
  EXPECT_TRUE(gate->require_no_unresolved_fact().has_value());
  // The admission is a temporary, so its span closes at the end of this statement.
  EXPECT_TRUE(gate->admit_mutating_commit().has_value());
  // Recorded again after a clear: refused again.
  ASSERT_TRUE(gate->record_unresolved(rec).has_value());
  EXPECT_EQ(gate->require_no_unresolved_fact().error().kind(), K::UnresolvedDurableCommit);
}

TEST(CommitUnresolvedDurableGateTest, AdmissionSpans) {
  auto gate = CommitUnresolvedDurableGate::create();
  // Ending a span when none is open must not wrap the unsigned count around.
  gate->end_group_admission();
  EXPECT_EQ(gate->open_admission_spans(), 0u);  // never below 0
  {
    auto a1 = gate->admit_mutating_commit().value();
    auto a2 = gate->admit_mutating_commit().value();
    EXPECT_EQ(gate->open_admission_spans(), 2u);
    a1.end();
    a1.end();  // an inactive admission does nothing
    EXPECT_FALSE(a1.active());
    EXPECT_EQ(gate->open_admission_spans(), 1u);
    // A move hands the open span over without opening or closing one, so the count stays at 1
    // until the scope ends.
    auto moved = std::move(a2);
    EXPECT_EQ(gate->open_admission_spans(), 1u);
  }
  EXPECT_EQ(gate->open_admission_spans(), 0u);
}

// Spans open under the gate's lock and close without it: from many threads
// at once, with records made and cleared meanwhile, none is lost and a
// refusal is always the record's.
TEST(CommitUnresolvedDurableGateTest, SpansFromManyThreadsAllClose) {
  auto gate = CommitUnresolvedDurableGate::create();
  const auto rec = CommitUnresolvedDurable::applied_not_visible(facts_at(4), CommitDurability::NotDurable, "visible publication failed").value();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> admitted{0};
  {
    // The threads live in an inner block, so they have all been joined before the final counts are
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) {
          // The admission lives for one pass of the loop, and its destructor closes the span.
          auto admission = gate->admit_mutating_commit();
          if (!admission) {
            EXPECT_EQ(admission.error().kind(), K::UnresolvedDurableCommit);
            continue;
          }
          ++admitted;
          // This thread's own span is still open here, so the count is at least 1 whatever the
          // other threads do.
          EXPECT_GE(gate->open_admission_spans(), 1u);
        }
      });
    }
    // This is the only thread that records or clears, so it finds the gate empty when it records
    // and finds its own record when it clears.
    threads.emplace_back([&] {
      while (!stop.load()) {
        ASSERT_TRUE(gate->record_unresolved(rec).has_value());
        EXPECT_FALSE(gate->require_no_unresolved_fact().has_value());
        ASSERT_TRUE(gate->clear_exact(rec).has_value());
        std::this_thread::yield();
      }
    });
    // The order matters: the four admitting threads are joined first, then the recorder is told to
    // stop. It watches this flag alone, so without the flag its jthread destructor would wait
    // forever.
    for (size_t t = 0; t < 4; ++t) threads[t].join();
    stop = true;
  }
  // Guards against a run that proves nothing because the record blocked each admission.
  EXPECT_GT(admitted.load(), 0u);
  EXPECT_EQ(gate->open_admission_spans(), 0u);
  EXPECT_TRUE(gate->require_no_unresolved_fact().has_value());
}

}  // namespace
}  // namespace commit_durable_gate_test
}  // namespace morvex::storage::commit
