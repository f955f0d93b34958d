// The sweep request read from durable storage, and DurableReclaim's pinned list.
#include "storage/lifecycle/durable/table_retention.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "core/saturating.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/reclaim/table_reachability_sweep.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// Folds the bytes most significant first: a digest that begins with seven 00 bytes and then 05
// gives 5, and one that begins with eight 00 bytes gives 1. The floor matters because the
// retention request refuses a zero epoch.
uint64_t first_eight_be(const TableObjectSweepDigest& digest) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return std::max<uint64_t>(value, 1);
}

// Adds the raw characters with no length or terminator, so a caller feeding text of varying length
// has to feed the length first.
void feed_text(TableReachabilityDigest& digest, std::string_view text) {
  digest.bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Every table of `levels` whose identity the table catalog records.
void pin_levels(const branch::BranchLevels& levels, const LifecycleDurableTableCatalog::Tables& tables,
                std::set<ObjectName>& pinned) {
  for (const auto& level : levels) {
    for (const branch::BranchOwnedTable& table : level) {
      // A table the catalog does not record is passed over without an error and gets no pin here.
      // The set absorbs repeats, as when several branches reach the same table.
      const auto found = tables.find(table.identity());
      if (found != tables.end()) pinned.insert(found->second.object_facts.object);
    }
  }
}

}  // namespace

LifecycleResult<uint64_t> table_inventory_epoch(std::span<const LifecycleTableObjectInventoryEntry> inventory) {
  const std::vector<LifecycleTableObjectInventoryEntry> sorted =
      sorted_inventory(std::vector<LifecycleTableObjectInventoryEntry>(inventory.begin(), inventory.end()));
  TableReachabilityDigest digest;
  feed_text(digest, "inventory");
  digest.u64_be(sorted.size());
  for (const LifecycleTableObjectInventoryEntry& entry : sorted) {
    const std::string_view name = entry.object.text();
    // The length fixes where the name ends and the byte count begins, so two different inventories
    // cannot feed the digest the same byte sequence.
    digest.u64_be(name.size());
    feed_text(digest, name);
    digest.u64_be(entry.byte_count);
  }
  MORVEX_ASSIGN_OR_RETURN(const TableObjectSweepDigest digested, digest.finish());
  return first_eight_be(digested);
}

LifecycleResult<uint64_t> quarantine_inventory_epoch(uint64_t stored_inventory_bytes) {
  TableReachabilityDigest digest;
  feed_text(digest, "quarantine");
  // Only the total enters the digest: two inventories of 100 and 50 bytes give the same epoch as a
  // single one of 150.
  digest.u64_be(stored_inventory_bytes);
  MORVEX_ASSIGN_OR_RETURN(const TableObjectSweepDigest digested, digest.finish());
  return first_eight_be(digested);
}

LifecycleResult<LifecycleTableObjectRetentionRequest> table_object_retention_request(
    const LifecycleDurableLocalServices& services, const core::BranchId& branch_id,
    const RecoveryHealth& recovery_health) {
  auto manifests = services.table_manifests.load_all_current();
  if (!manifests) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "manifest service failed",
                                                            std::move(manifests).error()));
  }
  // Listed after the manifests were read, so a table published between the two reads can appear
  // here with no manifest naming it. The caller's pinned list has to cover such a table.
  auto listed = services.table_objects.list_inventory();
  if (!listed) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service,
                                                            "table object service failed", std::move(listed).error()));
  }
  std::vector<LifecycleTableObjectInventoryEntry> inventory;
  inventory.reserve(listed->size());
  // Binds by reference and moves each name out, so `listed` is spent after this loop.
  for (auto& [object, byte_count] : *listed) {
    MORVEX_ASSIGN_OR_RETURN(LifecycleTableObjectInventoryEntry entry,
                            LifecycleTableObjectInventoryEntry::create(std::move(object), byte_count));
    inventory.push_back(std::move(entry));
  }

  // The given branch first, then each manifest's branch, each read once.
  std::vector<core::BranchId> consulted{branch_id};
  // Reading a branch twice would count its stored bytes twice and repeat its source objects, and
  // the request refuses a name listed twice.
  for (const auto& manifest : *manifests) {
    if (std::find(consulted.begin(), consulted.end(), manifest.branch_id()) == consulted.end()) {
      consulted.push_back(manifest.branch_id());
    }
  }
  std::vector<ObjectName> quarantined;
  uint64_t stored_bytes = 0;
  for (const core::BranchId& branch : consulted) {
    auto loaded = services.quarantine.load_inventory(branch, services.facts.database_id, services.facts.codec_id);
    if (!loaded) {
      return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service,
                                                              "quarantine service failed", std::move(loaded).error()));
    }
    for (const auto& entry : loaded->inventory.entries()) quarantined.push_back(entry.source_object());
    // Saturates, so an enormous total stays at the maximum instead of wrapping round to a small
    // number.
    stored_bytes = core::saturating_add(stored_bytes, loaded->stored_byte_count);
  }

  // Starts at 1 so that a store without manifests still has a nonzero epoch; sequences 3, 7 and 5
  // give 7.
  uint64_t manifest_epoch = 1;
  for (const auto& manifest : *manifests) manifest_epoch = std::max(manifest_epoch, manifest.manifest_sequence());
  // Both digests are taken before the return below moves the inventory away.
  MORVEX_ASSIGN_OR_RETURN(const uint64_t inventory_epoch, table_inventory_epoch(inventory));
  MORVEX_ASSIGN_OR_RETURN(const uint64_t quarantine_epoch, quarantine_inventory_epoch(stored_bytes));

  return LifecycleTableObjectRetentionRequest::create(
      branch_id, recovery_health, manifest_epoch, inventory_epoch, quarantine_epoch,
      recovery_health_epoch(recovery_health), std::move(*manifests), std::move(inventory), std::move(quarantined));
}

std::vector<ObjectName> in_memory_pinned_table_objects(const LifecycleBranchCatalog& branches,
                                                       const LifecycleDurableTableCatalog::Tables& tables) {
  std::set<ObjectName> pinned;
  for (const LifecycleBranchDescriptor& descriptor : branches.list_branches(false)) {
    auto state = branches.branch_state(descriptor.branch_id);
    // Checked out or gone: its manifest and in-flight outputs still pin.
    if (!state) continue;
    pin_levels((*state)->levels(), tables, pinned);
    // Tables reached only through an inherited layer are pinned as well, whether or not the branch
    // they came from is still listed.
    for (const branch::BranchInheritedLayer& layer : (*state)->inherited()) pin_levels(layer.owned_levels(), tables, pinned);
  }
  return {pinned.begin(), pinned.end()};
}

// Joins three sources without sorting or removing repeats, so a name may occur more than once. The
// mutex has to be held across all of them: branch states are read before the in-flight registry,
// and an output installed between those two reads could be missed by both.
std::vector<ObjectName> DurableReclaim::reclaim_pinned_table_objects() const {
  std::vector<ObjectName> pinned =
      in_memory_pinned_table_objects(runtime_.branches_.catalog, runtime_.branches_.durable_tables.tables());
  for (ObjectName& name : runtime_.in_flight_outputs_->snapshot()) pinned.push_back(std::move(name));
  for (ObjectName& name : runtime_.branches_.durable_tables.manifest_frontier_pinned_objects())
    pinned.push_back(std::move(name));
  return pinned;
}

}  // namespace morvex::storage::lifecycle::durable
