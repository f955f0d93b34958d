// The durable runtime's side of a table-object sweep, as far as the sweep and
// quarantine need it: assembling the sweep request from storage, and the
// sweep runner that pins what the runtime still reaches, runs the sweep,
// claims its candidates and moves each into quarantine.
//
// The runner never quarantines an object the runtime can still reach. Before
// the sweep it adds to the protected outputs every name the live branch
// states and the catalog's manifest frontier hold (`pinned_objects`) and every
// output reserved in `in_flight_outputs`. A build may install between the
// sweep and the move, so each batch of at most 32 candidates is claimed under
// the runtime lock: a candidate that is pinned or reserved by then is spared,
// the others are registered in `sweep_in_flight_objects`, which every install
// checks under the same lock (refusing with RewriteOutputRacedSweep). A
// retired read view that a reader still holds may read any object, so while
// one is alive the runner defers instead.
//
// Called by one sweep at a time per runtime (the runtime serialises sweeps,
// purges and repairs of a branch); the runtime lock guards the callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/reclaim/quarantine_move.h"
#include "storage/lifecycle/reclaim/table_reachability.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/service/quarantine_service.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::branch {
class BranchLocalState;
}

namespace morvex::storage::lifecycle {

class LifecycleDurableTableCatalog;

inline constexpr size_t kSweepClaimBatch = 32;
inline constexpr std::string_view kSweepRetiredViewHeld = "table-object sweep deferred: retired read view still held";
inline constexpr std::string_view kSweepNothingUnreachable = "no unreachable table objects";
inline constexpr std::string_view kSweepQuarantineFailed = "table-object quarantine failed";
inline constexpr std::string_view kSweepQuarantineDeferred = "table-object quarantine deferred";

// The services a sweep reads and moves through; they share one backend.
struct TableObjectSweepServices {
  const service::TableManifestService& manifests;
  const service::TableObjectService& objects;
  const service::QuarantineService& quarantine;
  std::string codec_id;
  service::QuarantineDatabaseId database_id{};
};

// The sweep request of `branch_id`: every branch's current table manifest,
// the listed table objects, the sources listed in the quarantine inventories
// of `branch_id` and of every branch with a manifest, and the four epochs
// (manifest: the largest manifest sequence; inventories: from SHA-256 digests
// of the listing and of the inventory tokens; health: 1 healthy, faults + 1
// degraded, 2 for a single fault; each at least 1). A part that cannot be
// read is left out and its completeness flag cleared, which defers the sweep.
LifecycleResult<LifecycleTableObjectRetentionRequest> table_object_retention_request(
    const TableObjectSweepServices& services, const core::BranchId& branch_id, const RecoveryHealth& recovery_health);

// The epoch of a recovery health (see above).
uint64_t recovery_health_epoch(const RecoveryHealth& health);

// The table objects of `state` (own levels and inherited layers) that the
// catalog records, then the catalog's manifest frontier: what a durable
// runtime pins before a sweep.
LifecycleResult<std::vector<ObjectName>> durable_pinned_table_objects(std::span<const branch::BranchLocalState* const> states,
                                                     const LifecycleDurableTableCatalog& catalog);

// The runner also moves again the objects the sweep deferred because this
// branch's inventory already lists them while they still exist: an earlier
// move was interrupted after its entry was published, and the move itself
// finishes it (or reports an inventory conflict for the repair).
//
// What the runner needs of the runtime. The three callbacks are called with
// `runtime_lock` held.
struct TableObjectSweepRuntime {
  std::mutex& runtime_lock;
  std::shared_ptr<InFlightTableOutputs> in_flight_outputs;
  std::shared_ptr<InFlightTableOutputs> sweep_in_flight_objects;
  std::function<std::vector<ObjectName>()> pinned_objects;
  std::function<bool()> retired_read_view_held;
  std::function<RecoveryHealth()> recovery_health;
};

struct TableObjectSweepReport {
  std::optional<std::string_view> deferral;
  std::optional<LifecycleError> error;
  std::optional<LifecycleTableObjectRetentionOutcome> sweep;
  // Candidates the runtime reached again by the time they were claimed.
  std::vector<ObjectName> spared;
  // Candidates left alone because a retired view turned up between batches.
  std::vector<ObjectName> unclaimed;
  std::vector<LifecycleQuarantineOutcome> quarantines;
  // Candidates whose quarantine request was refused.
  std::vector<LifecycleError> request_errors;

  // Kind Quarantine: objects whose source this sweep removed, the number
  // quarantined as units; deferred or failed as the parts say.
  MaintenanceOutcome maintenance_outcome() const;
};

// One sweep of `branch_id` with quarantine of its candidates.
TableObjectSweepReport run_table_object_sweep(TableObjectSweepRuntime& runtime,
                                              const TableObjectSweepServices& services,
                                              const core::BranchId& branch_id, uint64_t quarantine_timestamp);

}  // namespace morvex::storage::lifecycle
