// The table-object sweep of a durable runtime: moving at most 32 table
// objects that the reachability sweep found unreachable into the seed
// branch's quarantine, where only a later purge under a proof deletes them.
//
// In the background the sweep runs in three parts around the runtime mutex:
// DurableReclaim::start_next_background_quarantine_sweep decides
// under the mutex what to move and captures it in a SweepStageInputs (the
// payload of a Sweep step); SweepStageInputs::stage moves the objects without
// the mutex; DurableReclaim::finish_quarantine_sweep completes
// the task under the mutex and queues the follow-ups (a purge when something
// moved, another retention task when candidates were left over). Explicit
// maintenance runs a sweep task inline, under the mutex, through
// DurableTableObjectSweepRunner.
//
// What keeps the move safe while the mutex is released: each candidate is
// reserved in the runtime's in_flight_sweep_objects from the start to the
// finish, so a table rewrite that would publish one of them refuses; and the
// sweep task holds the executor's quarantine lane (one task at a time for
// sweep, purge and repair), so no purge or repair of any branch's quarantine
// runs while objects move into it. A retired read view that a reader still
// holds may read any table, so a sweep defers while one is alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/durable/open_request.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/reclaim/quarantine_move.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/object.h"
#include "storage/service/quarantine_service.h"
#include "storage/table/table_block_cache.h"

namespace morvex::storage::lifecycle::durable {

// At most this many objects move in one sweep step; the rest wait for the
// next retention task.
inline constexpr size_t kSweepCandidateLimit = 32;
inline constexpr std::string_view kSweepNoUnreachable = "no unreachable table objects";
inline constexpr std::string_view kSweepRetiredViewDeferral = "table-object sweep deferred: retired read view still held";
inline constexpr std::string_view kQuarantineRunnerRequiresQuarantineTask = "quarantine runner requires quarantine task";

// The proof a sweep's moves carry: the gate is open when `health` is healthy
// or degraded at level 2; otherwise the proof is incomplete, naming
// "recovery_health", and the move is not acted on.
LifecycleQuarantineProof sweep_quarantine_proof(const RecoveryHealth& health);

// What a sweep's moves did, counted by the move outcomes' statuses: 0 and 2
// move the object and list it, 1 and 3 count as moved without a listing,
// anything above 3 counts as not moved. A refused quarantine request ends the
// moves at once and is kept in `error`.
struct SweepMoveTally {
  std::optional<LifecycleError> error;
  std::vector<std::string> moved_names;
  std::optional<RecoveryHealth> recovery_health;
  uint64_t moved_count = 0;
  uint64_t failed_count = 0;
};

// The product of a background sweep's stage, consumed by finish_quarantine_sweep.
struct StagedTableObjectSweep {
  MaintenanceTask task;
  SweepMoveTally moves;
  uint64_t remaining = 0;
  // Holds the candidates' reservations until the finish drops it.
  std::unique_ptr<InFlightOutputsGuard> sweep_guard;
};

// Made under the runtime mutex by the sweep selector; owned by the Sweep step
// until `stage` consumes it on the maintenance worker without the mutex. It
// reaches nothing of the runtime: the quarantine service is a copy over the
// shared backend handle and the block cache locks itself.
struct SweepStageInputs {
  MaintenanceTask task;
  std::unique_ptr<InFlightOutputsGuard> sweep_guard;
  // In the order the reachability outcome lists them.
  std::vector<ObjectName> candidates;
  // Unreachable objects beyond the candidates.
  uint64_t remaining = 0;
  core::BranchId branch_id;
  RecoveryHealth recovery_health;
  LifecycleCodecId codec_id;
  DurableDatabaseId database_id{};
  uint64_t quarantine_timestamp = 1;
  service::QuarantineService quarantine;
  std::shared_ptr<table::TableBlockCache> block_cache;

  // Evicts each candidate's blocks from the cache, then moves it into the
  // quarantine of `branch_id`. Never fails: a refusal is carried in the result.
  StagedTableObjectSweep stage() &&;
};

// Moves `candidates` one by one into `branch_id`'s quarantine (after
// evicting their blocks from `block_cache` when there is one).
SweepMoveTally move_sweep_candidates(const service::QuarantineService& quarantine,
                                     const std::vector<ObjectName>& candidates, const core::BranchId& branch_id,
                                     const DurableDatabaseId& database_id, const LifecycleCodecId& codec_id,
                                     uint64_t quarantine_timestamp, const RecoveryHealth& recovery_health,
                                     const std::shared_ptr<table::TableBlockCache>& block_cache);

// The completed outcome of a sweep whose moves ran: kind Quarantine, the
// listed names as notes, the moved count as units, the not-moved count as
// failed units and the moves' last health observation.
MaintenanceOutcome completed_sweep_outcome(const SweepMoveTally& moves);

// The inline sweep of explicit maintenance, run by the executor under the
// runtime mutex. Its builder sets the pinned list, the health copy, the seed
// branch, the quarantine timestamp and whether a retired read view is held,
// and reads the two counters after the run. With `in_flight_outputs` (the
// runtime's registry of outputs being built), the reservations made after the
// pinned list was taken are read again after the listing and pin too.
class DurableTableObjectSweepRunner final : public MaintenanceTaskRunner {
 public:
  DurableTableObjectSweepRunner(std::vector<ObjectName> pinned, RecoveryHealth recovery_health,
                                const LifecycleDurableLocalServices& services, core::BranchId branch_id,
                                uint64_t quarantine_timestamp, bool retired_read_view_held,
                                std::shared_ptr<const InFlightTableOutputs> in_flight_outputs = nullptr)
      : pinned_(std::move(pinned)), recovery_health_(std::move(recovery_health)), services_(services),
        branch_id_(branch_id), quarantine_timestamp_(quarantine_timestamp),
        retired_read_view_held_(retired_read_view_held), in_flight_outputs_(std::move(in_flight_outputs)) {}

  // A task of another kind fails with MaintenanceTaskFailed "quarantine
  // runner requires quarantine task".
  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override;

  uint64_t moved_count() const { return moved_count_; }
  uint64_t remaining_count() const { return remaining_count_; }

 private:
  std::vector<ObjectName> pinned_;
  RecoveryHealth recovery_health_;
  const LifecycleDurableLocalServices& services_;
  core::BranchId branch_id_;
  uint64_t quarantine_timestamp_ = 1;
  bool retired_read_view_held_ = false;
  std::shared_ptr<const InFlightTableOutputs> in_flight_outputs_;
  uint64_t moved_count_ = 0;
  uint64_t remaining_count_ = 0;
};

}  // namespace morvex::storage::lifecycle::durable
