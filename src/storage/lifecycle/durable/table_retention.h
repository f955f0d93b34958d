// What a durable runtime hands the table-object reachability sweep: the
// sweep's request, read fresh from storage (every branch's current table
// manifest, every table object, the sources already in quarantine, and four
// epochs fingerprinting those inputs), and the pinned list of objects that
// state outside any published manifest still reaches (the live branch states'
// tables, outputs being built off the lock, and the manifest frontier).
//
// Both are built fresh for one sweep and never cached: a sweep that reused an
// older listing or pin set could quarantine a table installed since. The
// request reads storage only and takes no lock; the pinned list reads the
// runtime and is taken under the runtime mutex
// (DurableReclaim::reclaim_pinned_table_objects).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/reclaim/table_reachability.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

// The sweep request of `branch_id`, all or nothing: a failed listing of the
// table manifests is LowerLayer {Service, "manifest service failed"}, of the
// table objects {Service, "table object service failed"}, of a quarantine
// inventory {Service, "quarantine service failed"} (each with the service
// error as source); a listed object of 0 bytes is InvalidConfig
// {"table_object_byte_count", "must be nonzero"}; the request's own checks
// (a zero epoch, a name listed twice) come back unchanged. The quarantine of
// `branch_id` and of every branch with a manifest is read once each. The
// pinned list is left empty for the caller to fill.
LifecycleResult<LifecycleTableObjectRetentionRequest> table_object_retention_request(
    const LifecycleDurableLocalServices& services, const core::BranchId& branch_id,
    const RecoveryHealth& recovery_health);

// The first eight bytes (big-endian) of SHA-256 over "inventory", the entry
// count, then per entry in name order its name length, name and byte count
// (all integers u64 big-endian); 0 is raised to 1. Independent of the order
// the entries are listed in. Fails only when SHA-256 does (as does the next).
LifecycleResult<uint64_t> table_inventory_epoch(std::span<const LifecycleTableObjectInventoryEntry> inventory);

// The first eight bytes (big-endian) of SHA-256 over "quarantine" and the
// stored inventories' summed byte length (u64 big-endian); 0 is raised to 1.
LifecycleResult<uint64_t> quarantine_inventory_epoch(uint64_t stored_inventory_bytes);

// The object names of the tables that the catalog's live (not deleted)
// branches hold, own levels and inherited layers, as far as the table catalog
// records their identity; ascending, each once. A branch whose state is
// checked out pins nothing here (its published manifest still does).
std::vector<ObjectName> in_memory_pinned_table_objects(const LifecycleBranchCatalog& branches,
                                                       const LifecycleDurableTableCatalog::Tables& tables);

}  // namespace morvex::storage::lifecycle::durable
