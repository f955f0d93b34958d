// The write-ahead log's growth measures as the lifecycle layer judges them:
// the soft limits past which WAL maintenance (flush, checkpoint, flush
// watermark, truncation) is queued, the far higher hard limits past which the
// storage API holds writers back until that maintenance catches up, and the
// number of commits the flush watermark lags behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/lifecycle/lifecycle_config.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/service/database_manifest.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle {

// Stored as its byte in outcomes; kNoWalGrowthTrigger means none.
enum class LifecycleWalGrowthTrigger : uint8_t {
  RetainedBytes = 0,
  RetainedSegments = 1,
  CommitsSinceCheckpoint = 2,
};
inline constexpr uint8_t kNoWalGrowthTrigger = 255;

// Stored as its byte in outcomes.
enum class LifecycleWalGrowthAction : uint8_t {
  Disabled = 0,      // the policy is off
  WithinLimits = 1,  // no trigger
  Enqueued = 2,      // WAL maintenance was queued
  Coalesced = 3,     // the last request was absorbed by an equal queued task
  Deferred = 4,      // WAL maintenance could not be queued now
};

std::string_view variant_name(LifecycleWalGrowthTrigger trigger);
std::string_view variant_name(LifecycleWalGrowthAction action);
// "None" for kNoWalGrowthTrigger, the variant name for a known byte, else "Unknown(<n>)".
std::string debug_trigger_byte(uint8_t trigger);

inline constexpr uint8_t trigger_byte(LifecycleWalGrowthTrigger trigger) { return static_cast<uint8_t>(trigger); }
inline constexpr uint8_t action_byte(LifecycleWalGrowthAction action) { return static_cast<uint8_t>(action); }

// The result of one evaluation of the WAL growth policy. A plain value: a copy
// is independent (the error is immutable and shared).
struct LifecycleWalGrowthOutcome {
  // Why WAL maintenance was deferred.
  std::optional<LifecycleError> error;
  // The receipt of the last request the evaluation queued.
  std::optional<MaintenanceEnqueueReceipt> enqueue_receipt;
  // A maintenance-debt note for a deferral.
  std::optional<RecoveryHealth> health;
  service::WalGrowthFacts growth_facts;
  uint64_t commits_since_flush_watermark = 0;
  uint8_t trigger = kNoWalGrowthTrigger;                              // a LifecycleWalGrowthTrigger byte
  uint8_t action = action_byte(LifecycleWalGrowthAction::Disabled);  // a LifecycleWalGrowthAction byte

  // A Deferred outcome carrying `error` and the maintenance debt "WAL growth
  // maintenance deferred" (Degraded level 2, one kFaultKindMaintenanceDebt fault, no branch).
  static LifecycleWalGrowthOutcome deferred_with_health(const service::WalGrowthFacts& growth_facts,
                                                        uint64_t commits_since_flush_watermark, uint8_t trigger,
                                                        LifecycleError error);
  LifecycleWalGrowthOutcome clone() const { return *this; }

  bool operator==(const LifecycleWalGrowthOutcome&) const = default;
};

std::string debug_string(const LifecycleWalGrowthOutcome& outcome);

// What the storage API's commit back-pressure reads.
struct LifecycleWalGrowthBackpressure {
  service::WalGrowthFacts growth_facts;
  uint64_t commits_since_flush_watermark = 0;
  // The hard trigger, kNoWalGrowthTrigger for none.
  uint8_t trigger = kNoWalGrowthTrigger;

  bool operator==(const LifecycleWalGrowthBackpressure&) const = default;
};

std::string debug_string(const LifecycleWalGrowthBackpressure& backpressure);

// True when the policy is enabled and the retained bytes pass max_total_wal_bytes.
bool wal_growth_exceeds_hard_cap(const LifecycleWalGrowthPolicy& policy, const service::WalGrowthFacts& facts);

// The soft trigger of maintenance, first match: retained bytes above
// max_retained_wal_bytes, retained segments above max_retained_wal_segments,
// commits since the watermark above max_commits_since_checkpoint (when set).
// kNoWalGrowthTrigger when none matches or the policy is disabled.
uint8_t wal_growth_soft_trigger(const LifecycleWalGrowthPolicy& policy, const service::WalGrowthFacts& facts,
                                uint64_t commits_since_flush_watermark);

// The hard trigger of back-pressure, far above the soft one: more than 16x the
// retained bytes limit, 8x the segment limit, 16x the commit limit. Limits so
// large that the multiple would not fit (2^60 bytes, 2^61 segments) never
// trigger; the commit multiple saturates.
uint8_t wal_growth_hard_trigger(const LifecycleWalGrowthPolicy& policy, const service::WalGrowthFacts& facts,
                                uint64_t commits_since_flush_watermark);

// The larger of the manifest's flush watermark and its checkpoint's snapshot
// watermark, of those present.
std::optional<uint64_t> effective_flush_watermark(const service::DatabaseManifest& manifest);

// How many commits the watermark lags behind the last visible version: the
// difference, 0 when the watermark is ahead, the version itself without one.
uint64_t commits_since_flush_watermark(uint64_t last_visible_version, std::optional<uint64_t> watermark);

}  // namespace morvex::storage::lifecycle
