// Sweep request assembly, runtime pins and the sweep runner.
#include "storage/lifecycle/reclaim/table_reachability_sweep.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "storage/branch/branch_error.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"

namespace morvex::storage::lifecycle {

namespace {

// The first eight digest bytes, big-endian, and never 0.
uint64_t epoch_from(const TableObjectSweepDigest& digest) {
  uint64_t value = 0;
  // Each step shifts the earlier bytes up, so six zero bytes followed by 01 02 give 258. Eight
  // zero bytes would give 0, which the request's create() refuses as an epoch; the max below turns
  // that into 1.
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return std::max<uint64_t>(value, 1);
}

std::vector<ObjectName> union_of(std::vector<ObjectName> a, const std::vector<ObjectName>& b) {
  a.insert(a.end(), b.begin(), b.end());
  // unique() drops only adjacent equals, so the sort must come first. The sorted result also
  // matters to the sweep runner, which searches it with binary_search.
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

// The sweep's candidates, and the objects it deferred as already listed in
// this branch's quarantine inventory whose source still exists: a move that
// was interrupted after its entry was published. Moving them again resumes
// the move (or reports why it cannot be resumed). Entries of other branches'
// inventories are theirs to finish. In decision order.
std::vector<ObjectName> claimable_objects(const LifecycleTableObjectRetentionOutcome& sweep,
                                          const TableObjectSweepServices& services, const core::BranchId& branch_id) {
  std::set<ObjectName> listed_here;
  // The set stays empty when the sweep is not Proven or the inventory cannot be loaded. No
  // deferred record then counts as interrupted, while Quarantine records are still returned.
  if (sweep.retention.status == LifecycleRetentionStatus::Proven) {
    if (auto loaded = services.quarantine.load_inventory(branch_id, services.database_id, services.codec_id)) {
      for (const auto& entry : loaded->inventory.entries()) listed_here.insert(entry.source_object());
    }
  }
  std::vector<ObjectName> objects;
  for (const auto& record : sweep.retention.decisions) {
    if (!record.object) continue;
    const bool candidate = record.decision == LifecycleRetentionDecision::Quarantine;
    // The reason alone is not enough, since the sweep sees the inventories of several branches;
    // the name must also be in this branch's own inventory.
    const bool interrupted = record.decision == LifecycleRetentionDecision::Defer &&
                             record.reason == LifecycleRetentionReason::AlreadyQuarantined &&
                             listed_here.contains(*record.object);
    if (candidate || interrupted) objects.push_back(*record.object);
  }
  return objects;
}

}  // namespace

uint64_t recovery_health_epoch(const RecoveryHealth& health) {
  switch (health.tag()) {
    case RecoveryHealth::Tag::Healthy: return 1;
    case RecoveryHealth::Tag::Degraded:
      // Three faults give 4. The largest count is kept as it is, because adding one would wrap to
      // 0, an epoch the request refuses.
      return health.fault_count() == UINT64_MAX ? UINT64_MAX : health.fault_count() + 1;
    case RecoveryHealth::Tag::SingleFault: return 2;
  }
  return 1;
}

LifecycleResult<LifecycleTableObjectRetentionRequest> table_object_retention_request(
    const TableObjectSweepServices& services, const core::BranchId& branch_id, const RecoveryHealth& recovery_health) {
  // Each flag falls on its own, so one unreadable part does not stop the others from being
  // gathered.
  bool manifests_complete = true;
  bool inventory_complete = true;
  bool quarantine_complete = true;

  std::vector<format::table_manifest::TableManifest> manifests;
  if (auto loaded = services.manifests.load_all_current()) {
    manifests = std::move(*loaded);
  } else {
    manifests_complete = false;
  }
  uint64_t manifest_epoch = 1;
  // Starts from 1, so no manifests still give a valid epoch; sequences 4, 9 and 7 give 9.
  for (const auto& manifest : manifests) manifest_epoch = std::max(manifest_epoch, manifest.manifest_sequence());

  std::vector<LifecycleTableObjectInventoryEntry> inventory;
  TableReachabilityDigest listing_digest;
  if (auto listed = services.objects.list_inventory()) {
    for (auto& [object, size] : *listed) {
      // Must run before the name is moved into the entry below. Zero-byte objects are hashed too,
      // so their coming or going also moves the listing epoch.
      listing_digest.hash_str(object.text());
      listing_digest.u64_be(size);
      // A zero-byte object is no table; it cannot be judged, so the listing is not whole.
      auto entry = LifecycleTableObjectInventoryEntry::create(std::move(object), size);
      if (!entry) {
        inventory_complete = false;
        continue;
      }
      inventory.push_back(std::move(*entry));
    }
  } else {
    inventory_complete = false;
  }

  // The task's branch and every branch with a manifest, in id order.
  std::set<core::BranchId> branches{branch_id};
  // The set removes repeats and fixes the visiting order, so the quarantine digest does not depend
  // on the order in which manifests were loaded. If the manifests could not be read, just the
  // task's branch is visited.
  for (const auto& manifest : manifests) branches.insert(manifest.branch_id());
  std::vector<ObjectName> quarantined;
  TableReachabilityDigest quarantine_digest;
  for (const core::BranchId& branch : branches) {
    auto loaded = services.quarantine.load_inventory(branch, services.database_id, services.codec_id);
    // A branch that fails to load adds nothing to the digest or the list, and the remaining
    // branches are still read.
    if (!loaded) {
      quarantine_complete = false;
      continue;
    }
    quarantine_digest.branch(branch);
    quarantine_digest.bytes(loaded->token);
    for (const auto& entry : loaded->inventory.entries()) quarantined.push_back(entry.source_object());
  }

  // A digest failure ends the assembly with an error, unlike a failed read, because without a
  // digest there is no epoch to put in the request.
  MORVEX_ASSIGN_OR_RETURN(const TableObjectSweepDigest listing, listing_digest.finish());
  MORVEX_ASSIGN_OR_RETURN(const TableObjectSweepDigest quarantine, quarantine_digest.finish());
  MORVEX_ASSIGN_OR_RETURN(
      LifecycleTableObjectRetentionRequest request,
      LifecycleTableObjectRetentionRequest::create(branch_id, recovery_health, manifest_epoch, epoch_from(listing),
                                                   epoch_from(quarantine),
                                                   recovery_health_epoch(recovery_health), std::move(manifests),
                                                   std::move(inventory), std::move(quarantined)));
  // create() does not take the flags and they default to true, so they must be copied here or a
  // partial view would pass as complete.
  request.manifests_complete = manifests_complete;
  request.table_inventory_complete = inventory_complete;
  request.quarantine_inventory_complete = quarantine_complete;
  return request;
}

LifecycleResult<std::vector<ObjectName>> durable_pinned_table_objects(
    std::span<const branch::BranchLocalState* const> states, const LifecycleDurableTableCatalog& catalog) {
  std::vector<ObjectName> pinned;
  for (const branch::BranchLocalState* state : states) {
    auto snapshot = state->reachability_snapshot();
    // One failed snapshot fails the whole call. A shorter list would look valid while leaving out
    // objects that a branch still reaches.
    if (!snapshot) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(snapshot).error()));
    for (const branch::BranchTableRef& ref : snapshot->references()) {
      // References that the catalog does not record are skipped, as there is no object name to pin
      // for them.
      if (const auto* entry = catalog.find(ref.table_identity)) pinned.push_back(entry->object_facts.object);
    }
  }
  return union_of(std::move(pinned), catalog.manifest_frontier_pinned_objects());
}

MaintenanceOutcome TableObjectSweepReport::maintenance_outcome() const {
  constexpr MaintenanceTaskKind kKind = MaintenanceTaskKind::Quarantine;
  // The tests run from the earliest way a sweep can end to the latest: deferred before it began,
  // failed before a result existed, then a result that is not Proven. The move results are read
  // only after these.
  if (deferral) return MaintenanceOutcome::deferred(kKind, *deferral);
  if (error) return MaintenanceOutcome::failed(kKind, kSweepQuarantineFailed).with_source_error(*error);
  if (!sweep) return MaintenanceOutcome::completed(kKind);
  if (sweep->retention.status != LifecycleRetentionStatus::Proven) {
    MaintenanceOutcome outcome = sweep->retention.maintenance_outcome();
    // The retention outcome brings its own kind; overwriting it reports the task as Quarantine
    // whichever way the sweep ended.
    outcome.kind = kKind;
    return outcome;
  }
  if (quarantines.empty() && request_errors.empty() && unclaimed.empty()) {
    MaintenanceOutcome outcome = MaintenanceOutcome::completed(kKind);
    // The reason is set only if the sweep yielded no candidate at all. With spared objects there
    // were candidates, but the runtime reached them again, so the task completes without it.
    if (spared.empty()) outcome.reason = kSweepNothingUnreachable;
    return outcome;
  }
  const LifecycleQuarantineOutcome* first_failure = nullptr;
  // Unclaimed objects have no move result of their own, so they must count as deferred from the
  // start.
  bool any_deferred = !unclaimed.empty();
  uint64_t quarantined = 0;
  std::vector<std::string> objects;
  for (const LifecycleQuarantineOutcome& moved : quarantines) {
    if (moved.is_quarantined()) {
      ++quarantined;
      // Units and objects can differ: three quarantined moves of which two removed their source
      // give unit_count 3 and object_count 2.
      if (moved.removed_source()) objects.push_back(moved.source_object.text());
    } else if (moved.is_deferred()) {
      any_deferred = true;
    } else if (first_failure == nullptr) {
      first_failure = &moved;
    }
  }
  MaintenanceOutcome outcome;
  // Failure outranks deferral: one failed move or refused request makes the whole task failed and
  // retryable, though the counts below still report what was moved.
  if (first_failure != nullptr || !request_errors.empty()) {
    outcome = MaintenanceOutcome::failed(kKind, kSweepQuarantineFailed);
    outcome.retryable = true;
    if (first_failure != nullptr) {
      if (first_failure->error) outcome.source_error = *first_failure->error;
      if (first_failure->recovery_health) outcome = std::move(outcome).with_recovery_health(*first_failure->recovery_health);
    } else {
      outcome.source_error = request_errors.front();
    }
  } else if (any_deferred) {
    // When both causes are present, the held view is the reason given, not the deferred moves.
    outcome = MaintenanceOutcome::deferred(kKind, unclaimed.empty() ? kSweepQuarantineDeferred : kSweepRetiredViewHeld);
    outcome.retryable = true;
  } else {
    outcome = MaintenanceOutcome::completed(kKind);
  }
  // The size must be read before the list is moved away on the next line.
  outcome.object_count = objects.size();
  outcome.objects = std::move(objects);
  outcome.unit_count = quarantined;
  return outcome;
}

TableObjectSweepReport run_table_object_sweep(TableObjectSweepRuntime& runtime,
                                              const TableObjectSweepServices& services,
                                              const core::BranchId& branch_id, uint64_t quarantine_timestamp) {
  TableObjectSweepReport report;
  RecoveryHealth health;
  {
    // The health is copied out and the lock released, so the storage reads that follow do not run
    // under the runtime lock.
    std::lock_guard lock(runtime.runtime_lock);
    if (runtime.retired_read_view_held()) {
      report.deferral = kSweepRetiredViewHeld;
      return report;
    }
    health = runtime.recovery_health();
  }

  // The listing is taken before the pins below: an object it shows was
  // reserved before it was published, so it is either still reserved when
  // the pins are read or already held by a branch state or manifest.
  auto request = table_object_retention_request(services, branch_id, health);
  if (!request) {
    report.error = std::move(request).error();
    return report;
  }
  {
    std::lock_guard lock(runtime.runtime_lock);
    // Both lists are read in one hold of the lock, so an output that passes from reserved to
    // installed under that lock cannot be missed by both.
    request->protected_objects = union_of(runtime.in_flight_outputs->snapshot(), runtime.pinned_objects());
  }
  auto sweep = table_object_retention_outcome(*request);
  if (!sweep) {
    report.error = std::move(sweep).error();
    return report;
  }
  report.sweep = std::move(*sweep);
  const std::vector<ObjectName> candidates = claimable_objects(*report.sweep, services, branch_id);

  // With batches of 32, 70 candidates are handled as 0 to 31, 32 to 63 and 64 to 69. The lock is
  // free between batches and during the moves, so the state must be checked again for each batch.
  for (size_t begin = 0; begin < candidates.size(); begin += kSweepClaimBatch) {
    const size_t end = std::min(candidates.size(), begin + kSweepClaimBatch);
    // Declared outside the locked block so that the claims outlast the lock and cover the moves;
    // they are released when the iteration ends, also on the break below.
    InFlightOutputsGuard claims(runtime.sweep_in_flight_objects);
    LifecycleQuarantineProof proof;
    {
      std::lock_guard lock(runtime.runtime_lock);
      if (runtime.retired_read_view_held()) {
        // Everything from this batch on is handed back, while the results of earlier batches stay
        // in the report. If this happens at the second batch of 70 candidates, 38 are unclaimed.
        report.unclaimed.assign(candidates.begin() + static_cast<ptrdiff_t>(begin), candidates.end());
        break;
      }
      // What the runtime reaches now, not what it reached when the sweep
      // looked: an install since then holds its outputs in a branch state.
      const std::vector<ObjectName> reached = union_of(runtime.in_flight_outputs->snapshot(), runtime.pinned_objects());
      for (size_t i = begin; i < end; ++i) {
        // Relies on union_of() returning its names sorted.
        if (std::binary_search(reached.begin(), reached.end(), candidates[i])) {
          report.spared.push_back(candidates[i]);
        } else {
          // Reserved in the same hold of the lock as the check above; releasing it in between
          // would let an install take the name after it was found unreached.
          claims.reserve(candidates[i]);
        }
      }
      // Built from the health at claim time, not from the copy taken at the start, which may have
      // changed while the sweep ran.
      proof = LifecycleQuarantineProof::from_recovery_health(runtime.recovery_health());
    }
    // Off the lock: an install of a claimed name refuses until the guard goes,
    // and after that finds the object gone.
    for (const ObjectName& object : claims.reserved()) {
      auto move = LifecycleQuarantineRequest::from_source_object(services.codec_id, object, branch_id,
                                                                 services.database_id, quarantine_timestamp, proof);
      // A refused request is recorded and the rest of the batch goes on; its name stays claimed
      // until the batch ends.
      if (!move) {
        report.request_errors.push_back(std::move(move).error());
        continue;
      }
      // The result is kept whether the move succeeded, was deferred or failed, and does not stop
      // the loop; maintenance_outcome() weighs them together afterwards.
      report.quarantines.push_back(quarantine_object(services.quarantine, *move));
    }
  }
  return report;
}

}  // namespace morvex::storage::lifecycle
