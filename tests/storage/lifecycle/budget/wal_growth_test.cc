/*
 * Checks when WAL growth calls for a trigger and when it passes the byte cap, using plain policy
 * and fact values with no database behind them. Each table row goes through the soft and the hard
 * trigger, which fixes the gap between the two, and then through the same calls with the policy
 * disabled. Separate tests cover the cap, the flush watermark with the commit lag measured from
 * it, and the text form of a trigger byte.
 */
#include "storage/lifecycle/budget/wal_growth.h"

#include <limits>

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace wal_growth_test {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint8_t kBytes = trigger_byte(LifecycleWalGrowthTrigger::RetainedBytes);
constexpr uint8_t kSegments = trigger_byte(LifecycleWalGrowthTrigger::RetainedSegments);
constexpr uint8_t kCommits = trigger_byte(LifecycleWalGrowthTrigger::CommitsSinceCheckpoint);

service::WalGrowthFacts facts(uint64_t segments, uint64_t bytes) {
  service::WalGrowthFacts f;
  f.segment_count = segments;
  f.retained_bytes = bytes;
  return f;
}

// Leaves enabled at its default, and the rows that expect a trigger rely on that default being on.
// A null commits argument means no commit limit, not a limit of zero.
LifecycleWalGrowthPolicy policy(uint64_t bytes, uint64_t segments, std::optional<uint64_t> commits) {
  LifecycleWalGrowthPolicy p;
  p.max_retained_wal_bytes = bytes;
  p.max_retained_wal_segments = segments;
  p.max_commits_since_checkpoint = commits;
  return p;
}

// Limits are exclusive: 64 segments against a limit of 64 trigger nothing, 65 give the soft
// trigger. The hard one needs more than 16 times the byte or commit limit, or 8 times the segment
// limit, so 513 segments pass 8 * 64 = 512. A multiple too large for 64 bits can never be
// exceeded: 2^60 * 16 is 2^64 and stays soft, while (2^60 - 1) * 16 is 2^64 - 16, which kU64Max
// still passes.
TEST(WalGrowthTest, HardTriggerSitsFarAboveTheSoftLimits) {
  // soft and hard each hold one trigger, not a set. With 1000 bytes against 10 and 100 segments
  // against 1, both limits are passed and bytes is reported.
  struct Case {
    const char* label;
    LifecycleWalGrowthPolicy policy;
    service::WalGrowthFacts facts;
    uint64_t commits;
    uint8_t soft;
    uint8_t hard;
  } cases[] = {
      {"within limits", policy(256 * kMiB, 64, 100), facts(64, 256 * kMiB), 100, kNoWalGrowthTrigger,
       kNoWalGrowthTrigger},
      {"bytes past soft", policy(256 * kMiB, 64, 100), facts(1, 256 * kMiB + 1), 0, kBytes, kNoWalGrowthTrigger},
      {"bytes at 16x", policy(256 * kMiB, 64, 100), facts(1, 4 * kGiB), 0, kBytes, kNoWalGrowthTrigger},
      {"bytes past 16x", policy(256 * kMiB, 64, 100), facts(1, 4 * kGiB + 1), 0, kBytes, kBytes},
      {"bytes limit 2^60 never hard", policy(1ull << 60, 64, 100), facts(1, kU64Max), 0, kBytes, kNoWalGrowthTrigger},
      {"bytes limit just below 2^60", policy((1ull << 60) - 1, 64, 100), facts(1, kU64Max), 0, kBytes, kBytes},
      {"segments past soft", policy(256 * kMiB, 64, 100), facts(65, 0), 0, kSegments, kNoWalGrowthTrigger},
      {"segments past 8x", policy(256 * kMiB, 64, 100), facts(513, 0), 0, kSegments, kSegments},
      {"segments limit 2^61 never hard", policy(256 * kMiB, 1ull << 61, 100), facts(kU64Max, 0), 0, kSegments,
       kNoWalGrowthTrigger},
      {"bytes win over segments", policy(10, 1, 100), facts(100, 1000), 0, kBytes, kBytes},
      {"commits past soft", policy(256 * kMiB, 64, 100), facts(1, 0), 101, kCommits, kNoWalGrowthTrigger},
      {"commits at 16x", policy(256 * kMiB, 64, 100), facts(1, 0), 1600, kCommits, kNoWalGrowthTrigger},
      {"commits past 16x", policy(256 * kMiB, 64, 100), facts(1, 0), 1601, kCommits, kCommits},
      {"commit multiple saturates", policy(256 * kMiB, 64, kU64Max / 8), facts(1, 0), kU64Max, kCommits,
       kNoWalGrowthTrigger},
      {"no commit limit", policy(256 * kMiB, 64, std::nullopt), facts(1, 0), kU64Max, kNoWalGrowthTrigger,
       kNoWalGrowthTrigger},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wal_growth_soft_trigger(c.policy, c.facts, c.commits), c.soft) << c.label;
    EXPECT_EQ(wal_growth_hard_trigger(c.policy, c.facts, c.commits), c.hard) << c.label;
    // A disabled policy must silence even the rows that are past the hard multiple, and the byte
    // cap as well.
    LifecycleWalGrowthPolicy disabled = c.policy;
    disabled.enabled = false;
    EXPECT_EQ(wal_growth_soft_trigger(disabled, c.facts, c.commits), kNoWalGrowthTrigger) << c.label;
    EXPECT_EQ(wal_growth_hard_trigger(disabled, c.facts, c.commits), kNoWalGrowthTrigger) << c.label;
    EXPECT_FALSE(wal_growth_exceeds_hard_cap(disabled, c.facts)) << c.label;
  }
}

TEST(WalGrowthTest, HardCapComparesRetainedBytes) {
  LifecycleWalGrowthPolicy p;
  p.max_total_wal_bytes = kGiB;
  // The cap is exclusive too, and the 1000 segments play no part in it.
  EXPECT_FALSE(wal_growth_exceeds_hard_cap(p, facts(1000, kGiB)));
  EXPECT_TRUE(wal_growth_exceeds_hard_cap(p, facts(1, kGiB + 1)));
}

TEST(WalGrowthTest, FlushWatermarkLag) {
  service::DatabaseManifest manifest;
  EXPECT_EQ(effective_flush_watermark(manifest), std::nullopt);
  manifest.flushed_through_commit_id = 7;
  EXPECT_EQ(effective_flush_watermark(manifest), 7u);
  // The later of the two watermarks wins whichever field holds it: 9 over 7 here, 9 alone once the
  // flushed commit is null, then 12 over 9.
  manifest.snapshot_watermark = 9;
  manifest.snapshot_id = 1;
  EXPECT_EQ(effective_flush_watermark(manifest), 9u);
  manifest.flushed_through_commit_id = std::nullopt;
  EXPECT_EQ(effective_flush_watermark(manifest), 9u);
  manifest.flushed_through_commit_id = 12;
  EXPECT_EQ(effective_flush_watermark(manifest), 12u);

  // With no watermark, all 42 commits count as unflushed.
  EXPECT_EQ(commits_since_flush_watermark(42, std::nullopt), 42u);
  EXPECT_EQ(commits_since_flush_watermark(42, 12), 30u);
  EXPECT_EQ(commits_since_flush_watermark(42, 42), 0u);
  // A watermark ahead of the commit gives 0; a plain unsigned 42 - 50 would wrap to a huge lag and
  // look like runaway growth.
  EXPECT_EQ(commits_since_flush_watermark(42, 50), 0u);
}

TEST(WalGrowthTest, TriggerBytesRender) {
  EXPECT_EQ(debug_trigger_byte(kNoWalGrowthTrigger), "None");
  EXPECT_EQ(debug_trigger_byte(kSegments), "RetainedSegments");
  EXPECT_EQ(debug_trigger_byte(7), "Unknown(7)");
}

}  // namespace
}  // namespace wal_growth_test
}  // namespace morvex::storage::lifecycle
