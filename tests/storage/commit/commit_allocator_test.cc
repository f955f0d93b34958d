/*
 * Exercises the allocator that gives each commit its version and timestamp. A version is the last
 * one plus one; a timestamp comes from the batch's policy and may not go below the floor, which is
 * the last timestamp given out. Only the policy that asks for the next timestamp draws from the
 * timestamp source. The allocator keeps its state between calls, so the expected numbers depend on
 * the order of the steps, and a refused or read-only batch must leave that state as it was.
 */
#include "storage/commit/commit_allocator.h"

#include <gtest/gtest.h>

#include <random>

#include "commit_test_util.h"

namespace morvex::storage::commit {
namespace {

using test::batch_of;
using test::put;
using test::validated;
using Origin = CommitTimestampOrigin;

// The batch has a single put, and the policy varies. The commit instant 77 is unlike the
// timestamps used here, so it shows that the instant is carried through separately.
ValidatedCommitBatch with_policy(CommitTimestampPolicy policy) {
  CommitBatch b = batch_of({put("k")});
  b.timestamp_policy = policy;
  b.commit_instant = core::Timestamp(77);
  return validated(std::move(b));
}

// For policies that must succeed; where a refusal is expected or possible, the tests call
// allocate_for_batch themselves.
CommitFacts allocate(CommitFactAllocator& a, CommitTimestampPolicy policy) {
  auto r = a.allocate_for_batch(with_policy(policy));
  EXPECT_TRUE(r.has_value());
  return *r->facts;
}

TEST(CommitFactAllocatorTest, VersionsAreLastPlusOneAndTimestampsNeverGoBelowFloor) {
  // Starts with last version 0, no floor and a source at 100, so the first commit gets version 1
  // and timestamp 100.
  CommitFactAllocator a(core::CommitVersion(0), std::nullopt, commit::CommitTimestampSource(100));
  const CommitFacts first = allocate(a, CommitTimestampPolicy::next());
  EXPECT_EQ(first.commit_version, core::CommitVersion(1));
  EXPECT_EQ(first.timestamp, core::Timestamp(100));
  EXPECT_EQ(first.timestamp_origin, Origin::AsRequested);
  EXPECT_EQ(first.commit_instant, core::Timestamp(77));

  // AtLeast above the floor: kept; equal to the floor: kept, origin 0; below: raised.
  EXPECT_EQ(allocate(a, CommitTimestampPolicy::at_least(core::Timestamp(500))).timestamp, core::Timestamp(500));
  const CommitFacts equal = allocate(a, CommitTimestampPolicy::at_least(core::Timestamp(500)));
  EXPECT_EQ(equal.timestamp, core::Timestamp(500));
  EXPECT_EQ(equal.timestamp_origin, Origin::AsRequested);
  // 499 is below the floor of 500 left by the earlier calls. It is lifted to 500 and marked as
  // raised, where an explicit timestamp would be refused.
  const CommitFacts raised = allocate(a, CommitTimestampPolicy::at_least(core::Timestamp(499)));
  EXPECT_EQ(raised.timestamp, core::Timestamp(500));
  EXPECT_EQ(raised.timestamp_origin, Origin::RaisedToFloor);

  // Next: the source yields 101, below the floor of 500.
  const CommitFacts next = allocate(a, CommitTimestampPolicy::next());
  EXPECT_EQ(next.timestamp, core::Timestamp(500));
  EXPECT_EQ(next.timestamp_origin, Origin::RaisedToFloor);
  // Fifth successful allocation, so version 5, whichever policy each one used.
  EXPECT_EQ(next.commit_version, core::CommitVersion(5));
  // Two draws took 100 and 101. The at-least calls took nothing, and the second draw is used up
  // even though its value was raised to 500.
  EXPECT_EQ(a.source().peek(), 102u);

  // Explicit at the floor is accepted; one below is refused and changes nothing.
  const CommitFacts ex = allocate(a, CommitTimestampPolicy::explicit_at(core::Timestamp(500)));
  EXPECT_EQ(ex.timestamp_origin, Origin::Explicit);
  auto refused = a.allocate_for_batch(with_policy(CommitTimestampPolicy::explicit_at(core::Timestamp(499))));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "commit timestamp policy is invalid: explicit commit timestamp is before the monotonic floor");
  // The explicit commit took version 6 and the refused one took none, so the next success gets 7
  // without a gap.
  EXPECT_EQ(a.last_allocated(), core::CommitVersion(6));
  EXPECT_EQ(allocate(a, CommitTimestampPolicy::next()).commit_version, core::CommitVersion(7));
}

TEST(CommitFactAllocatorTest, SeededRandomPoliciesKeepInvariants) {
  // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
  std::mt19937_64 rng(20240611);
  // The source starts at 900, below the floor of 1000, so early draws have to be raised.
  CommitFactAllocator a(core::CommitVersion(40), core::Timestamp(1000), commit::CommitTimestampSource(900));
  uint64_t last_version = 40;
  uint64_t floor = 1000;
  for (int i = 0; i < 2000; ++i) {
    // Gives values from floor - 50 to floor + 49, on both sides of the floor. The floor starts at
    // 1000 and never falls, so the unsigned subtraction cannot wrap.
    const core::Timestamp t(floor - 50 + rng() % 100);
    CommitTimestampPolicy policy = CommitTimestampPolicy::next();
    // A remainder of 0 matches no case and keeps the policy set above.
    switch (rng() % 3) {
      case 1: policy = CommitTimestampPolicy::at_least(t); break;
      case 2: policy = CommitTimestampPolicy::explicit_at(t); break;
    }
    auto r = a.allocate_for_batch(with_policy(policy));
    // A refusal is allowed only for an explicit timestamp below the floor. The tracked version and
    // floor stay as they are, so the next round checks that the allocator did not move either.
    if (!r.has_value()) {
      ASSERT_EQ(policy.kind(), CommitTimestampPolicy::Kind::Explicit);
      ASSERT_LT(t.get(), floor);
      ASSERT_EQ(a.last_allocated().get(), last_version);
      continue;
    }
    ASSERT_EQ(r->facts->commit_version.get(), last_version + 1);
    ASSERT_GE(r->facts->timestamp.get(), floor);
    last_version = r->facts->commit_version.get();
    floor = r->facts->timestamp.get();
  }
}

// The last version is already the largest value, so adding one would wrap to 0. The allocator
// reports an error instead and keeps its version and floor.
TEST(CommitFactAllocatorTest, OverflowIsAnErrorAndChangesNothing) {
  CommitFactAllocator a(core::CommitVersion(UINT64_MAX), core::Timestamp(5), commit::CommitTimestampSource(10));
  auto r = a.allocate_for_batch(with_policy(CommitTimestampPolicy::next()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "commit version allocator overflowed after version 18446744073709551615");
  EXPECT_EQ(r.error().commit_version(), core::CommitVersion(UINT64_MAX));
  EXPECT_EQ(a.last_allocated(), core::CommitVersion(UINT64_MAX));
  EXPECT_EQ(a.timestamp_floor(), core::Timestamp(5));
  EXPECT_EQ(a.source().peek(), 10u);  // the source was not consulted
}

// A read-only batch still succeeds and names its branch, but it uses up no version and sets no
// floor.
TEST(CommitFactAllocatorTest, ReadOnlyAllocatesNothing) {
  CommitFactAllocator a;
  CommitBatch b;
  b.branch_id = test::branch(0x11);
  b.read_only_diagnostic = true;
  auto r = a.allocate_for_batch(validated(std::move(b)));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_read_only());
  EXPECT_EQ(r->branch_id, test::branch(0x11));
  EXPECT_EQ(a.last_allocated(), core::CommitVersion(0));
  EXPECT_FALSE(a.timestamp_floor().has_value());
}

// The source gives out the maximum and then repeats it. Wrapping to 0 would send timestamps
// backwards.
TEST(CommitTimestampSourceTest, SaturatesAtMaximum) {
  commit::CommitTimestampSource s(UINT64_MAX - 1);
  EXPECT_EQ(s.next().get(), UINT64_MAX - 1);
  EXPECT_EQ(s.next().get(), UINT64_MAX);
  EXPECT_EQ(s.next().get(), UINT64_MAX);
}

}  // namespace
}  // namespace morvex::storage::commit
