// Raising the flush watermark: the database manifest's flushed-through
// commit id says every committed row at or below it is durable outside the
// WAL. Recovery trusts it and WAL truncation deletes segments under it, so it
// rises only on an accepted proof: a checkpoint the manifest records, or
// table-manifest coverage that is current and extends the recorded
// watermarks. `persist_flush_watermark_inner` is the one operation that
// raises it.
//
// Callers hold the durable runtime lock (two manifest publishes must not
// overlap); the proofs it takes are plain values built off the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/table_manifest/table_manifest_flush_coverage.h"
#include "storage/service/database_manifest_service.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle {

// The evidence offered for a candidate watermark, variants in this order.
struct LifecycleFlushWatermarkProof {
  // A checkpoint proved rows up to `bound`.
  struct Checkpoint {
    uint64_t bound = 0;
    bool operator==(const Checkpoint&) const = default;
  };
  struct TableManifest {
    LifecycleTableManifestFlushCoverageProof proof;
    bool operator==(const TableManifest&) const = default;
  };
  // A checkpoint up to `lower`, table manifests above it.
  struct TableManifestAboveCheckpoint {
    LifecycleTableManifestFlushCoverageProof proof;
    uint64_t lower = 0;
    bool operator==(const TableManifestAboveCheckpoint&) const = default;
  };
  struct AlreadyPersisted {
    bool operator==(const AlreadyPersisted&) const = default;
  };
  // Facts about published table objects: never accepted, since an object's
  // existence says nothing about which commits it makes recoverable.
  struct TableObjectFacts {
    std::vector<service::TableObjectFacts> facts;
    bool operator==(const TableObjectFacts&) const = default;
  };

  std::variant<Checkpoint, TableManifest, TableManifestAboveCheckpoint, AlreadyPersisted, TableObjectFacts> value;

  bool operator==(const LifecycleFlushWatermarkProof&) const = default;
};

// The epochs a table-manifest proof must still match when it is applied.
struct FlushWatermarkCurrentEpochs {
  std::optional<uint64_t> manifest_epoch;
  std::optional<uint64_t> recovery_health_epoch;
  // (branch, the `manifest_sequence` of its current table manifest); every
  // branch listed must be covered by the proof at exactly that epoch.
  std::vector<std::pair<core::BranchId, uint64_t>> required_branch_epochs;

  bool operator==(const FlushWatermarkCurrentEpochs&) const = default;
};

struct FlushWatermarkPersistResult {
  uint64_t requested = 0;
  // The candidate; with already_persisted the manifest may record more.
  uint64_t flushed_through = 0;
  // The manifest already recorded the candidate or more; nothing was written.
  bool already_persisted = false;

  bool operator==(const FlushWatermarkPersistResult&) const = default;
};

std::string debug_string(const LifecycleFlushWatermarkProof& proof);
std::string debug_string(const FlushWatermarkPersistResult& result);

// Checks a table-manifest proof against the current epochs (absent epochs
// refuse) and that it covers every version above `retention_watermark`
// (absent counts as 0).
LifecycleResult<void> validate_table_manifest_proof_extending_retention_watermark(
    const LifecycleTableManifestFlushCoverageProof& proof, std::optional<uint64_t> retention_watermark,
    const std::optional<FlushWatermarkCurrentEpochs>& epochs);

// Raises the manifest's flushed-through id to `candidate` when `proof` is
// accepted. Refusals are WalRetentionProofIncomplete and leave the manifest
// unchanged; a manifest service failure is LowerLayer (service). An absent
// visible version counts as 0. With Drop (the seeded branch has no published
// tables), an accepted candidate the snapshot watermark reaches is reported
// persisted without a write: the checkpoint already stands for it, and a
// flushed-through id under the snapshot would read at recovery as a
// checkpoint resting on seeded-branch tables that do not exist.
LifecycleResult<FlushWatermarkPersistResult> persist_flush_watermark_inner(
    const service::DatabaseManifestService& manifests, std::optional<uint64_t> visible_version, uint64_t candidate,
    const LifecycleFlushWatermarkProof& proof, const std::optional<FlushWatermarkCurrentEpochs>& epochs,
    service::FlushedUnderSnapshot under_snapshot = service::FlushedUnderSnapshot::Keep);

}  // namespace morvex::storage::lifecycle
