// WAL growth limits, triggers and the flush watermark's lag.
#include "storage/lifecycle/budget/wal_growth.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/enum_names.h"
#include "core/saturating.h"

namespace morvex::storage::lifecycle {

namespace {

constexpr std::string_view kWalGrowthDeferredReason = "WAL growth maintenance deferred";
// Sixteen times 2^60 is exactly 2^64, which wraps to 0 in 64 bits. The largest limit below the
// ceiling, 2^60 - 1, still multiplies to 2^64 - 16 and fits.
constexpr uint64_t kHardRetainedBytesLimitCeiling = uint64_t{1} << 60;
// The same bound for the factor 8: 2^61 - 1 segments give 2^64 - 8, while 2^61 would wrap to 0.
constexpr uint64_t kHardRetainedSegmentsLimitCeiling = uint64_t{1} << 61;

}  // namespace

constexpr core::EnumName<LifecycleWalGrowthTrigger> kLifecycleWalGrowthTriggerVariantNames[] = {
    {LifecycleWalGrowthTrigger::RetainedBytes, "RetainedBytes"},
    {LifecycleWalGrowthTrigger::RetainedSegments, "RetainedSegments"},
    {LifecycleWalGrowthTrigger::CommitsSinceCheckpoint, "CommitsSinceCheckpoint"},
};
std::string_view variant_name(LifecycleWalGrowthTrigger trigger) {
  return core::enum_name(kLifecycleWalGrowthTriggerVariantNames, trigger, "RetainedBytes");
}

constexpr core::EnumName<LifecycleWalGrowthAction> kLifecycleWalGrowthActionVariantNames[] = {
    {LifecycleWalGrowthAction::Disabled, "Disabled"}, {LifecycleWalGrowthAction::WithinLimits, "WithinLimits"},
    {LifecycleWalGrowthAction::Enqueued, "Enqueued"}, {LifecycleWalGrowthAction::Coalesced, "Coalesced"},
    {LifecycleWalGrowthAction::Deferred, "Deferred"},
};
std::string_view variant_name(LifecycleWalGrowthAction action) {
  return core::enum_name(kLifecycleWalGrowthActionVariantNames, action, "Disabled");
}

std::string debug_trigger_byte(uint8_t trigger) {
  if (trigger == kNoWalGrowthTrigger) return "None";
  // The trigger values run from 0 without a gap, so one comparison with the last enumerator tells
  // known bytes from unknown ones: 2 prints its name, 3 prints "Unknown(3)". A trigger added after
  // CommitsSinceCheckpoint needs this bound raised as well as a row in the name table, or its byte
  // prints as unknown.
  if (trigger <= trigger_byte(LifecycleWalGrowthTrigger::CommitsSinceCheckpoint)) {
    return std::string(variant_name(static_cast<LifecycleWalGrowthTrigger>(trigger)));
  }
  return "Unknown(" + std::to_string(trigger) + ")";
}

std::string debug_string(const LifecycleWalGrowthBackpressure& b) {
  return "LifecycleWalGrowthBackpressure { retained_segments: " + std::to_string(b.growth_facts.segment_count) +
         ", retained_bytes: " + std::to_string(b.growth_facts.retained_bytes) +
         ", commits_since_flush_watermark: " + std::to_string(b.commits_since_flush_watermark) +
         ", trigger: " + debug_trigger_byte(b.trigger) + " }";
}

LifecycleWalGrowthOutcome LifecycleWalGrowthOutcome::deferred_with_health(
    const service::WalGrowthFacts& growth_facts, uint64_t commits_since_flush_watermark, uint8_t trigger,
    LifecycleError error) {
  auto health = telemetry_health_debt(kWalGrowthDeferredReason);
  // The reason is a constant of this file, so a refusal here would mean that the constant and the
  // rules of telemetry_health_debt no longer agree. The check stops that before value() is taken
  // from the result below.
  MORVEX_CHECK(health.has_value(), "a fixed maintenance-debt reason is never refused");
  return LifecycleWalGrowthOutcome{
      .error = std::move(error),
      .enqueue_receipt = std::nullopt,
      .health = std::move(health).value(),
      .growth_facts = growth_facts,
      .commits_since_flush_watermark = commits_since_flush_watermark,
      .trigger = trigger,
      .action = action_byte(LifecycleWalGrowthAction::Deferred),
  };
}

std::string debug_string(const LifecycleWalGrowthOutcome& o) {
  // Outcomes hold the action as a raw byte, so it is range-checked before the cast: 4 prints
  // "Deferred", 5 prints "Unknown(5)".
  const std::string action = o.action <= action_byte(LifecycleWalGrowthAction::Deferred)
                                 ? std::string(variant_name(static_cast<LifecycleWalGrowthAction>(o.action)))
                                 : "Unknown(" + std::to_string(o.action) + ")";
  return "LifecycleWalGrowthOutcome { error: " + (o.error ? "Some(" + o.error->debug_string() + ")" : "None") +
         ", enqueue_receipt: " + (o.enqueue_receipt ? "Some(task " + std::to_string(o.enqueue_receipt->task_id) + ")"
                                                   : std::string("None")) +
         ", health: " + (o.health ? "Some(" + debug_string(*o.health) + ")" : std::string("None")) +
         ", retained_segments: " + std::to_string(o.growth_facts.segment_count) +
         ", retained_bytes: " + std::to_string(o.growth_facts.retained_bytes) +
         ", commits_since_flush_watermark: " + std::to_string(o.commits_since_flush_watermark) +
         ", trigger: " + debug_trigger_byte(o.trigger) + ", action: " + action + " }";
}

// Measured against a limit of its own, not a multiple of the soft one, and reported apart from the
// trigger bytes. The comparison is strict: retaining exactly max_total_wal_bytes does not exceed
// the cap.
bool wal_growth_exceeds_hard_cap(const LifecycleWalGrowthPolicy& policy, const service::WalGrowthFacts& facts) {
  return policy.enabled && facts.retained_bytes > policy.max_total_wal_bytes;
}

// A single byte is returned even when several limits are passed, so the order of the tests decides
// which one is reported: with both bytes and segments over, the result is RetainedBytes. Reaching
// a limit is still within it; with a limit of 4 segments, the fifth triggers.
uint8_t wal_growth_soft_trigger(const LifecycleWalGrowthPolicy& policy, const service::WalGrowthFacts& facts,
                                uint64_t commits_since_flush_watermark) {
  if (!policy.enabled) return kNoWalGrowthTrigger;
  if (facts.retained_bytes > policy.max_retained_wal_bytes) return trigger_byte(LifecycleWalGrowthTrigger::RetainedBytes);
  if (facts.segment_count > policy.max_retained_wal_segments) {
    return trigger_byte(LifecycleWalGrowthTrigger::RetainedSegments);
  }
  // An absent commit limit switches this test off, and has_value() must stay first because it
  // guards the dereference.
  if (policy.max_commits_since_checkpoint.has_value() &&
      commits_since_flush_watermark > *policy.max_commits_since_checkpoint) {
    return trigger_byte(LifecycleWalGrowthTrigger::CommitsSinceCheckpoint);
  }
  return kNoWalGrowthTrigger;
}

// Tests the measures in the same order as the soft trigger, but the two can name different ones
// for the same facts. With bytes at twice their limit and segments at nine times theirs, the soft
// trigger is RetainedBytes and the hard one RetainedSegments.
uint8_t wal_growth_hard_trigger(const LifecycleWalGrowthPolicy& policy, const service::WalGrowthFacts& facts,
                                uint64_t commits_since_flush_watermark) {
  if (!policy.enabled) return kNoWalGrowthTrigger;
  // The ceiling test must come before the multiplication. Without it a limit of 2^60, which in
  // effect means unlimited, would wrap to 0 and hold writers back at the first retained byte.
  if (policy.max_retained_wal_bytes < kHardRetainedBytesLimitCeiling &&
      16 * policy.max_retained_wal_bytes < facts.retained_bytes) {
    return trigger_byte(LifecycleWalGrowthTrigger::RetainedBytes);
  }
  if (policy.max_retained_wal_segments < kHardRetainedSegmentsLimitCeiling &&
      8 * policy.max_retained_wal_segments < facts.segment_count) {
    return trigger_byte(LifecycleWalGrowthTrigger::RetainedSegments);
  }
  // No ceiling is needed here: a saturated product is the largest 64-bit value, and no commit
  // count is greater than that. With a limit of 100, 1600 commits pass and 1601 trigger.
  if (policy.max_commits_since_checkpoint.has_value() &&
      core::saturating_mul(16, *policy.max_commits_since_checkpoint) < commits_since_flush_watermark) {
    return trigger_byte(LifecycleWalGrowthTrigger::CommitsSinceCheckpoint);
  }
  return kNoWalGrowthTrigger;
}

std::optional<uint64_t> effective_flush_watermark(const service::DatabaseManifest& manifest) {
  const auto& flushed = manifest.flushed_through_commit_id;
  const auto& snapshot = manifest.snapshot_watermark;
  // Either watermark alone covers the commits up to it, so the further one counts: flushed 40 and
  // snapshot 55 give 55.
  if (flushed && snapshot) return std::max(*flushed, *snapshot);
  // With neither present this returns the empty snapshot optional, which
  // commits_since_flush_watermark reads as nothing flushed yet.
  return flushed ? flushed : snapshot;
}

uint64_t commits_since_flush_watermark(uint64_t last_visible_version, std::optional<uint64_t> watermark) {
  if (!watermark.has_value()) return last_visible_version;
  // The comparison keeps the unsigned subtraction from wrapping: version 10 with watermark 12
  // gives 0, not 2^64 - 2, which would pass nearly any commit limit. Version 10 with watermark 7
  // gives 3.
  return *watermark > last_visible_version ? 0 : last_visible_version - *watermark;
}

}  // namespace morvex::storage::lifecycle
