// DurableCheckpointSchedule: what the runtime keeps between checkpoints to
// schedule the next one and to measure the WAL's growth: the snapshot id the
// next checkpoint takes, and the durable coverage watermark (the highest
// commit version a checkpoint or a flushed table manifest covers outside the
// WAL). The watermark is cached and goes stale whenever a checkpoint or a
// flush watermark may have raised it; the next reader reloads it from the
// database manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/version.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle {
class LifecycleBranchCatalog;
class LifecycleDurableTableCatalog;
}  // namespace morvex::storage::lifecycle

namespace morvex::storage::lifecycle::durable {

// The highest commit version covered outside the WAL (by a checkpoint or a
// flushed table manifest): unknown (none), known, or stale (the next reader
// reloads it from the database manifest).
class DurableCoverageWatermark {
 public:
  DurableCoverageWatermark() = default;
  static DurableCoverageWatermark known(std::optional<core::CommitVersion> version) {
    DurableCoverageWatermark mark;
    mark.version_ = version;
    return mark;
  }
  // Seeded from the manifest facts: the snapshot watermark raised to the
  // flushed-through version, else the flushed-through version, else none.
  static DurableCoverageWatermark from_manifest(std::optional<uint64_t> snapshot_watermark,
                                                std::optional<uint64_t> flushed_through);

  bool stale() const { return stale_; }
  // Meaningless while stale.
  const std::optional<core::CommitVersion>& version() const { return version_; }
  void mark_stale() { stale_ = true; }

  bool operator==(const DurableCoverageWatermark&) const = default;

 private:
  std::optional<core::CommitVersion> version_;
  bool stale_ = false;
};

class DurableCheckpointSchedule {
 public:
  DurableCheckpointSchedule() = default;
  DurableCheckpointSchedule(uint64_t next_snapshot_id, DurableCoverageWatermark coverage)
      : next_snapshot_id_(next_snapshot_id), coverage_(coverage) {}

  uint64_t next_snapshot_id() const { return next_snapshot_id_; }
  const DurableCoverageWatermark& coverage() const { return coverage_; }

  // A checkpoint published: the next one takes `next` (none keeps the id).
  void advance_snapshot_id(std::optional<uint64_t> next) {
    if (next.has_value()) next_snapshot_id_ = *next;
  }
  // A checkpoint or a flush watermark may have raised the coverage.
  void coverage_changed() { coverage_.mark_stale(); }
  // The durable coverage, reloaded from the database manifest when stale
  // (and stored back); a manifest failure leaves the cache stale.
  LifecycleResult<std::optional<core::CommitVersion>> current_coverage(
      const service::DatabaseManifestService& manifests);

  // The reason a checkpoint cannot cover the database now (a non-seeded
  // branch with a durable table base, or unmaterialized inherited layers).
  static LifecycleResult<std::optional<std::string_view>> structural_deferral(
      const LifecycleBranchCatalog& catalog, const LifecycleDurableTableCatalog& tables);

 private:
  uint64_t next_snapshot_id_ = 1;
  DurableCoverageWatermark coverage_;
};

}  // namespace morvex::storage::lifecycle::durable
