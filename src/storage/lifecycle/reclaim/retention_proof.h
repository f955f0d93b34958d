// Retention proofs: the small record a deletion of checkpoint snapshots rests
// on. It copies the database manifest's facts the deletion depends on (the
// live snapshot, the snapshot watermark, the flushed-through version) and the
// recovery health at proof time, and says whether it is complete, which
// component is missing, or whether recovery health blocks retention.
//
// A proof is a value taken at one moment and never refreshed: a caller that
// wants a newer view builds a new proof from freshly loaded facts. Plain
// values, built and dropped per task on any thread; nothing locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::service {
struct DatabaseManifest;
}

namespace morvex::storage::lifecycle {

// What one retention task covers. The tag values are stable.
struct LifecycleRetentionScope {
  enum class Tag : uint8_t {
    // Checkpoint snapshots, plus the WAL and quarantine families reported as delegated.
    Global = 0,
    SnapshotObjects = 1,
    // The table objects of one branch: decided by the table-object sweep only.
    TableObjects = 2,
    // Delegated to WAL truncation.
    WalObjects = 3,
    // Delegated to quarantine purge.
    QuarantineObjects = 4,
  };

  static LifecycleRetentionScope global() { return {Tag::Global}; }
  static LifecycleRetentionScope snapshot_objects() { return {Tag::SnapshotObjects}; }
  static LifecycleRetentionScope table_objects(core::BranchId branch_id) { return {Tag::TableObjects, branch_id}; }
  static LifecycleRetentionScope wal_objects() { return {Tag::WalObjects}; }
  static LifecycleRetentionScope quarantine_objects() { return {Tag::QuarantineObjects}; }

  Tag tag = Tag::Global;
  // TableObjects only; zero otherwise.
  core::BranchId branch_id{};

  bool operator==(const LifecycleRetentionScope&) const = default;
};

// The variant name ("SnapshotObjects").
std::string_view variant_name(LifecycleRetentionScope::Tag tag);
// The variant name; `TableObjects { branch_id: <id> }` for a branch's table objects.
std::string debug_string(const LifecycleRetentionScope& scope);

// The input of one retention task.
struct LifecycleRetentionRequest {
  // How many of the newest checkpoint snapshots the keep window holds; 0 counts as 1.
  uint64_t keep_latest_snapshots = 1;
  LifecycleRetentionScope scope;
  // Whether the milder degraded healths may still let a proof through.
  bool allow_degraded_health = true;

  bool operator==(const LifecycleRetentionRequest&) const = default;
};

std::string debug_string(const LifecycleRetentionRequest& request);

enum class LifecycleRetentionProofStatus : uint8_t {
  Complete = 0,
  // A component the scope needs is missing.
  Incomplete = 1,
  // Recovery health blocks retention; the missing component is "recovery_health".
  HealthBlocked = 2,
};

std::string_view name(LifecycleRetentionProofStatus status);

// The texts of `missing_component`.
inline constexpr std::string_view kRetentionComponentManifestSnapshot = "manifest_snapshot";
inline constexpr std::string_view kRetentionComponentWalRetentionProof = "wal_retention_proof";
inline constexpr std::string_view kRetentionComponentTableReachability = "table_reachability";
inline constexpr std::string_view kRetentionComponentQuarantineInventory = "quarantine_inventory";
inline constexpr std::string_view kRetentionComponentRecoveryHealth = "recovery_health";

struct LifecycleRetentionProof {
  // The database manifest's snapshot id: the live checkpoint snapshot.
  std::optional<uint64_t> manifest_snapshot;
  // The manifest's snapshot watermark: the version up to which the WAL is no longer needed.
  std::optional<uint64_t> wal_retention_proof;
  // The manifest's flushed-through version (copied; no generic scope needs it).
  std::optional<uint64_t> table_reachability;
  // The runtime's recovery health when the proof was taken.
  RecoveryHealth recovery_health;
  // One of the kRetentionComponent* texts; absent on a complete proof.
  std::optional<std::string_view> missing_component;
  LifecycleRetentionProofStatus status = LifecycleRetentionProofStatus::Incomplete;

  bool is_complete() const { return status == LifecycleRetentionProofStatus::Complete; }

  bool operator==(const LifecycleRetentionProof&) const = default;
};

std::string debug_string(const LifecycleRetentionProof& proof);

// The proof of `request` over the three manifest facts and `recovery_health`.
// The health gate comes first: Healthy passes, a single fault blocks, Degraded
// at level 0 blocks, at level 2 it passes when the request allows degraded
// health, at level 1 only when it allows it and the scope is table, WAL or
// quarantine objects. Then the scope rule: Global and SnapshotObjects need the
// manifest snapshot and the WAL retention proof (either one missing names
// "manifest_snapshot"); TableObjects, WalObjects and QuarantineObjects are
// never complete on this path ("table_reachability", "wal_retention_proof",
// "quarantine_inventory").
LifecycleRetentionProof build_retention_proof_from_facts(const LifecycleRetentionRequest& request,
                                                         std::optional<uint64_t> manifest_snapshot,
                                                         std::optional<uint64_t> wal_retention_proof,
                                                         std::optional<uint64_t> table_reachability,
                                                         RecoveryHealth recovery_health);

// The same over a loaded database manifest: its snapshot id, snapshot
// watermark and flushed-through version; all three absent without one (null).
LifecycleRetentionProof build_retention_proof(const LifecycleRetentionRequest& request,
                                              const service::DatabaseManifest* manifest,
                                              RecoveryHealth recovery_health);

}  // namespace morvex::storage::lifecycle
