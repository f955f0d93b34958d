// The table-object reachability sweep: which table objects in the store
// nothing references any more. It compares the listed table objects with
// everything that still reaches one (every branch's current table manifest,
// own levels and inherited layers; the outputs being built off the runtime
// lock; the quarantine inventories) and decides per object: retain (with why
// it is live), defer, ignore, or quarantine. Incomplete inputs or a recovery
// health that forbids it turn every decision into a deferral, so a sweep that
// cannot see everything never names a candidate.
//
// Each candidate gets a proof token binding it to the SHA-256 digest of the
// sweep's inputs and their epochs, so a later step can tell whether the facts
// it was chosen under are still current.
//
// A pure computation over a request the runtime assembles: it reads no
// storage, changes nothing and keeps nothing between runs. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/format/table_manifest.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/reclaim/retention_decision.h"
#include "storage/lifecycle/reclaim/table_reachability_digest.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle {

struct LifecycleTableObjectInventoryEntry {
  ObjectName object;
  uint64_t byte_count = 0;

  // InvalidConfig "table_object_byte_count" "must be nonzero" for size 0.
  static LifecycleResult<LifecycleTableObjectInventoryEntry> create(ObjectName object, uint64_t byte_count);

  bool operator==(const LifecycleTableObjectInventoryEntry&) const = default;
};

// Why a table object is held live. The values are stable (they are digested).
enum class LiveTableReason : uint8_t {
  OwnLevel = 0,
  InheritedLayer = 1,
  ProvenanceSource = 2,
  Multiple = 3,
};

std::string_view name(LiveTableReason reason);

using LiveTableSet = std::map<ObjectName, LiveTableReason>;

struct LifecycleTableObjectRetentionRequest {
  std::vector<format::table_manifest::TableManifest> table_manifests;
  std::vector<LifecycleTableObjectInventoryEntry> table_object_inventory;
  std::vector<ObjectName> quarantined_objects;
  // Outputs being built off the lock; the caller fills them in before the sweep.
  std::vector<ObjectName> protected_objects;
  RecoveryHealth recovery_health;
  core::BranchId branch_id;
  uint64_t manifest_epoch = 1;
  uint64_t table_inventory_epoch = 1;
  uint64_t quarantine_inventory_epoch = 1;
  uint64_t recovery_health_epoch = 1;
  bool manifests_complete = true;
  bool table_inventory_complete = true;
  bool quarantine_inventory_complete = true;
  // Lets a Degraded health of level 2 through.
  bool allow_degraded_health = true;

  // InvalidConfig, in order: each epoch 0 ("manifest_epoch",
  // "table_inventory_epoch", "quarantine_inventory_epoch",
  // "recovery_health_epoch": "must be nonzero"), then a repeated inventory
  // name ("table_object_inventory", "duplicate table object inventory entry").
  static LifecycleResult<LifecycleTableObjectRetentionRequest> create(
      core::BranchId branch_id, RecoveryHealth recovery_health, uint64_t manifest_epoch,
      uint64_t table_inventory_epoch, uint64_t quarantine_inventory_epoch, uint64_t recovery_health_epoch,
      std::vector<format::table_manifest::TableManifest> table_manifests,
      std::vector<LifecycleTableObjectInventoryEntry> table_object_inventory,
      std::vector<ObjectName> quarantined_objects);
};

struct LifecycleTableObjectProofToken {
  ObjectName object;
  core::BranchId branch_id;
  uint64_t manifest_epoch = 0;
  uint64_t table_inventory_epoch = 0;
  uint64_t quarantine_inventory_epoch = 0;
  uint64_t recovery_health_epoch = 0;
  TableObjectSweepDigest input_digest{};

  bool operator==(const LifecycleTableObjectProofToken&) const = default;
};

struct LifecycleTableObjectRetentionOutcome {
  LifecycleRetentionOutcome retention;
  // One per candidate, in inventory name order.
  std::vector<LifecycleTableObjectProofToken> proof_tokens;
  uint64_t manifest_epoch = 0;
  uint64_t table_inventory_epoch = 0;
  uint64_t quarantine_inventory_epoch = 0;
  uint64_t recovery_health_epoch = 0;
  TableObjectSweepDigest input_digest{};
  core::BranchId branch_id;

  // The objects of the records with decision Quarantine, in decision order.
  std::vector<ObjectName> quarantine_candidates() const;
};

// Every object a manifest, an inherited layer or a protected output reaches,
// with why (see LiveTableReason for the merge rules).
LiveTableSet live_table_set(const LifecycleTableObjectRetentionRequest& request);

// The inventory sorted by object name (stable).
std::vector<LifecycleTableObjectInventoryEntry> sorted_inventory(
    const std::vector<LifecycleTableObjectInventoryEntry>& inventory);

// The digest of the request's inputs over `live`; fails only when SHA-256 does.
LifecycleResult<TableObjectSweepDigest> table_object_sweep_digest(const LifecycleTableObjectRetentionRequest& request,
                                                                  const LiveTableSet& live);

// The sweep. Fails only when the digest of its inputs cannot be computed.
LifecycleResult<LifecycleTableObjectRetentionOutcome> table_object_retention_outcome(
    const LifecycleTableObjectRetentionRequest& request);

}  // namespace morvex::storage::lifecycle
