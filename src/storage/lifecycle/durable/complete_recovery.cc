// Completing a durable open: the recovered shell becomes the running
// LifecycleDurableLocalRuntime. The seeded branch seeds the branch catalog;
// the other branches, their table manifests and checkpoint rows, the WAL
// records above the replay floor and the forked branches' timelines are
// brought back into it; then every part moves into the runtime, each
// branch's read view is published, the flushes of the memtables the replay
// left frozen and the compactions a level-0 backlog left by a crash calls
// for are queued, and a reopened directory queues its first
// table-object retention and asks for a cache preheat.
//
// Opening thread only, before any runtime lock exists.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/maintenance/maintenance_caps.h"
#include "storage/lifecycle/open_step_times.h"
#include "storage/lifecycle/recovery/open_branch_catalog.h"
#include "storage/lifecycle/recovery/open_checkpoint_state.h"
#include "storage/lifecycle/recovery/open_forked_branches.h"
#include "storage/lifecycle/recovery/open_lossy_prefix.h"
#include "storage/lifecycle/recovery/open_table_manifests.h"
#include "storage/lifecycle/recovery/open_timelines.h"
#include "storage/lifecycle/recovery/open_unlisted_tables.h"
#include "storage/lifecycle/recovery/open_wal_replay.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"

namespace morvex::storage::lifecycle::durable {

namespace {

constexpr std::string_view kRecoveryBootstrapFailed = "recovery bootstrap failed";

DurableRecoveryReport durable_recovery_report(const recovery::LifecycleRecoveryOutcome& outcome,
                                              uint64_t final_visible_version,
                                              const std::optional<DurableLossyPrefix>& prefix) {
  DurableRecoveryReport report;
  if (outcome.checkpoint.manifest_listed_snapshot || outcome.checkpoint.installed) {
    DurableRecoveryCheckpointFacts checkpoint;
    if (outcome.checkpoint.snapshot_id.has_value()) {
      if (auto name = ObjectLayout::snapshot(*outcome.checkpoint.snapshot_id)) {
        checkpoint.snapshot_objects.push_back(name->text());
      }
    }
    checkpoint.rows = outcome.checkpoint.other_branch_rows;
    checkpoint.timeline_groups = outcome.checkpoint.timeline_groups;
    if (!outcome.checkpoint.installed) checkpoint.notes.push_back("checkpoint snapshot listed but not installed");
    if (!outcome.quarantine_inventory.inventory.empty()) {
      checkpoint.notes.push_back(outcome.quarantine_inventory.inventory);
    }
    report.checkpoint = std::move(checkpoint);
  }
  report.wal_replay = DurableWalReplayFacts{
      .replay_floor = outcome.wal.replay_floor,
      .records_visited = outcome.wal.records_visited,
      .contiguous_end = outcome.wal.contiguous_end,
      .torn_tail_repaired = outcome.wal.tail_repair.has_value(),
      .set_aside = std::nullopt,
      .lossy_prefix = prefix,
  };
  if (const auto& repair = outcome.wal.tail_repair) {
    report.wal_replay.set_aside = DurableWalSetAside{
        .segment_id = repair->segment_id,
        .offset = repair->valid_end_offset,
        .bytes = repair->truncated_bytes,
        .commits = outcome.wal.tail_survey ? outcome.wal.tail_survey->whole_frames : 0,
        .kept_at = repair->set_aside ? repair->set_aside->text() : std::string(),
    };
  } else if (const auto& kept = outcome.wal.kept_tail) {
    report.wal_replay.set_aside = DurableWalSetAside{
        .segment_id = kept->segment_id,
        .offset = kept->offset,
        .bytes = kept->bytes,
        .commits = kept->commits,
        .kept_at = kept->object.text(),
    };
  }
  report.assembly_health = outcome.health;
  report.final_visible_version = final_visible_version;
  return report;
}

// Healthy, or degraded only in the quarantine inventory (severity 2).
bool open_health_ok(const RecoveryHealth& health) { return durable_health_ok(health); }

}  // namespace

struct LifecycleDurableLocalRuntime::Parts {
  LifecycleDurableLocalServices services;
  StorageOpenPlan plan;
  StorageOpenOutcome open_outcome;
  core::BranchId seed_branch_id;
  DurableBranchParts branches;
  DurableCommitParts commits;
  std::optional<core::Timestamp> last_commit_timestamp_at_open;
  recovery::LifecycleWalReplayOutcome wal_replay;
  DurableCheckpointSchedule checkpoint_schedule;
  LifecycleMaintenanceExecutor executor;
  std::shared_ptr<const MaintenanceClock> clock;
};

LifecycleDurableLocalRuntime::LifecycleDurableLocalRuntime(Parts parts)
    : services_(std::move(parts.services)),
      plan_(std::move(parts.plan)),
      open_outcome_(std::move(parts.open_outcome)),
      seed_branch_id_(parts.seed_branch_id),
      branches_(std::move(parts.branches)),
      commits_(std::move(parts.commits)),
      last_commit_timestamp_at_open_(parts.last_commit_timestamp_at_open),
      wal_replay_(std::move(parts.wal_replay)),
      checkpoint_schedule_(parts.checkpoint_schedule),
      executor_(std::move(parts.executor)),
      clock_(std::move(parts.clock)),
      in_flight_outputs_(std::make_shared<InFlightTableOutputs>()),
      in_flight_sweep_(std::make_shared<InFlightTableOutputs>()) {}

LifecycleResult<LifecycleDurableLocalRuntime> LifecycleDurableLocalShell::complete_recovery(
    LifecycleDurableLocalShell shell, const recovery::LifecycleRecoveryOutcome& outcome) {
  // The shell is ours: whatever returns below drops it, and the writer lock with it.
  auto fail = [&shell](LifecycleError error) -> LifecycleResult<LifecycleDurableLocalRuntime> {
    [[maybe_unused]] auto ignored = shell.state_.transition(LifecycleEvent::fail(kRecoveryBootstrapFailed));
    return std::unexpected(std::move(error));
  };

  if (shell.state_.state() != LifecycleState::Recovering) {
    return fail(LifecycleError::invalid_lifecycle_state("operation is not admitted in current lifecycle state"));
  }
  if (outcome.health.tag() == RecoveryHealth::Tag::SingleFault) {  // the failed state
    return fail(LifecycleError::recovery_failed("failed recovery package cannot be opened"));
  }
  if (shell.plan_.storage_mode != StorageMode::DurableLocalStandard &&
      shell.plan_.storage_mode != StorageMode::DurableLocalAlways) {
    return fail(LifecycleError::invalid_open_plan("commit recovery bootstrap requires durable local storage mode"));
  }

  const core::BranchId seed = shell.seeded_branch_id_;
  const commit::CommitBranchDescriptor* registered = shell.registry_.find(seed);
  if (registered == nullptr) {
    return fail(LifecycleError::commit_runtime_failed(commit::CommitRuntimeError::branch_not_found(seed)));
  }
  auto catalog = LifecycleBranchCatalog::with_existing_branch(shell.seeded_state_, registered->generation, std::nullopt);
  if (!catalog) return fail(std::move(catalog).error());

  // Every branch of the directory comes back into the catalog (the seeded
  // one is already there): the catalog and pending releases from their
  // manifests, each branch's table manifest and checkpoint rows and
  // timelines; then the WAL above the floor is replayed into all of them,
  // which settles the visible version and the allocator, and the forks get
  // their parents' rows and timelines back.
  LifecycleBranchCatalog& branches_at_open = *catalog;
  auto catalog_sequence = recovery::replay_branch_catalog_at_open(shell.services_.branch_catalog_manifests,
                                                                   branches_at_open, seed);
  if (!catalog_sequence) return fail(std::move(catalog_sequence).error());
  auto pending_releases = recovery::load_pending_releases_at_open(shell.services_.pending_releases_manifests);
  if (!pending_releases) return fail(std::move(pending_releases).error());
  end_open_step("branch catalog and pending releases");
  if (auto installed = recovery::recover_per_branch_table_manifests(
          shell.services_.table_manifests, shell.services_.table_objects, shell.table_catalog_, branches_at_open, seed,
          &shell.ledger_);
      !installed) {
    return fail(std::move(installed).error());
  }
  end_open_step("table manifests of the other branches");
  if (auto installed = recovery::install_non_seeded_checkpoint_state(branches_at_open, outcome, seed); !installed) {
    return fail(std::move(installed).error());
  }
  end_open_step("checkpoint rows of the other branches");

  commit::CommitFactAllocator allocator = shell.allocator_;
  commit::VisibleVersionTracker visible_tracker(shell.visible_version_);
  std::optional<core::CommitVersion> checkpoint_watermark;
  if (outcome.checkpoint.snapshot_watermark.has_value()) {
    checkpoint_watermark = core::CommitVersion(*outcome.checkpoint.snapshot_watermark);
  }
  // Background workers flush what the replay leaves frozen; without them the replay flushes inline.
  const bool background = shell.plan_.config.maintenance_scheduling_policy == MaintenanceSchedulingPolicy::Background;
  const recovery::LifecycleReplayDurableContext replay_context{shell.plan_.config, shell.services_.table_objects,
                                                               shell.table_catalog_, &shell.ledger_, background};
  auto replayed = recovery::replay_wal_into_catalog(*shell.services_.wal, replay_context, branches_at_open,
                                                    shell.commit_config_, allocator, visible_tracker, shell.gate_,
                                                    outcome, shell.plan_.storage_mode, checkpoint_watermark);
  if (!replayed) return fail(std::move(replayed).error());
  recovery::LifecycleWalReplayOutcome wal_replay = std::move(replayed).value();
  end_open_step("WAL replay: " + std::to_string(wal_replay.records_replayed) + " records, " +
                std::to_string(wal_replay.records_applied) + " applied, " +
                std::to_string(wal_replay.rows_in_replayed_records) + " rows");

  if (auto rebuilt = recovery::rebuild_fork_snapshot_rows(branches_at_open); !rebuilt) {
    return fail(std::move(rebuilt).error());
  }
  // Only now does each branch hold everything the checkpoint, the WAL and its
  // parent give back: a branch without a manifest must hold its tables' rows.
  if (auto unlisted = recovery::require_unlisted_tables_recovered(shell.services_.table_objects, shell.table_catalog_,
                                                                  branches_at_open, seed);
      !unlisted) {
    return fail(std::move(unlisted).error());
  }
  if (auto completed = recovery::complete_forked_branch_timelines_after_replay(branches_at_open); !completed) {
    return fail(std::move(completed).error());
  }
  if (auto covered = recovery::reestablish_recovered_timestamp_coverage(branches_at_open, wal_replay.recovery_health);
      !covered) {
    return fail(std::move(covered).error());
  }
  end_open_step("forks, unlisted tables, timelines");
  const uint64_t branch_catalog_sequence = *catalog_sequence;
  const uint64_t pending_releases_sequence = pending_releases->sequence;
  std::vector<branch::BranchReleasePlan> pending_release_plans = std::move(pending_releases->plans);
  // A lossy recovery that lost data shows only the prefix it can vouch for.
  std::optional<DurableLossyPrefix> prefix;
  if (outcome.wal.lossy_prefix) {
    auto vouched = recovery::vouched_prefix(branches_at_open, outcome);
    if (!vouched) return fail(std::move(vouched).error());
    prefix = *vouched;
    if (prefix->through < wal_replay.visible_after.get()) wal_replay.visible_after = core::CommitVersion(prefix->through);
  }
  const core::CommitVersion visible = wal_replay.visible_after;

  auto created = StorageOpenOutcome::create(true, shell.plan_.storage_mode, visible, wal_replay.recovery_health,
                                            open_health_ok(wal_replay.recovery_health));
  if (!created) return fail(std::move(created).error());
  StorageOpenOutcome open_outcome =
      std::move(created).value().with_durable_recovery_facts(durable_recovery_report(outcome, visible.get(), prefix));
  open_outcome.capability = shell.services_.capabilities;
  open_outcome.budget = shell.ledger_.snapshot();

  if (auto opened = shell.state_.transition(LifecycleEvent::finish_recovery()); !opened) {
    return fail(std::move(opened).error());
  }

  const LifecycleDurableAssemblyFacts& facts = shell.services_.facts;
  uint64_t next_checkpoint_snapshot_id = 1;
  if (facts.snapshot_id.has_value()) {
    if (*facts.snapshot_id == std::numeric_limits<uint64_t>::max()) {
      return std::unexpected(LifecycleError::checkpoint_publication_failed("checkpoint snapshot id overflow"));
    }
    next_checkpoint_snapshot_id = *facts.snapshot_id + 1;
  }
  // A crash between writing a snapshot and recording it in the database
  // manifest leaves the object behind under the next id; reusing that id
  // would make every later checkpoint fail on "already exists", and the WAL
  // would never be truncated again. Such a snapshot is unrecorded garbage
  // the pruning removes; the next checkpoint takes the id after it.
  if (auto listed = shell.services_.snapshots.list_snapshots(); listed && !listed->empty()) {
    const uint64_t newest = listed->back().snapshot_id;
    if (newest != std::numeric_limits<uint64_t>::max()) {
      next_checkpoint_snapshot_id = std::max(next_checkpoint_snapshot_id, newest + 1);
    }
  }
  const DurableCoverageWatermark coverage =
      DurableCoverageWatermark::from_manifest(facts.snapshot_watermark, facts.flushed_through_commit_id);

  auto clock = std::make_shared<const RealMaintenanceClock>();
  DurableWriteAdmission write_admission = DurableWriteAdmission::create(shell.plan_.config, clock->now());

  if (shell.plan_.config.max_maintenance_queue_depth == 0) {
    return std::unexpected(LifecycleError::invalid_config("max_maintenance_queue_depth", "must be nonzero"));
  }
  MORVEX_ASSIGN_OR_RETURN(
      LifecycleMaintenanceExecutor executor,
      LifecycleMaintenanceExecutor::create(shell.plan_.config.max_maintenance_queue_depth, compaction_lane_cap()));

  DurableBranchParts branches(shell.plan_.config, std::move(catalog).value(), shell.ledger_, shell.services_.backend,
                              shell.services_.table_objects.block_cache(), facts.database_id,
                              std::move(write_admission));
  branches.lifecycle = shell.state_;
  branches.pending_release_plans = std::move(pending_release_plans);
  branches.branch_catalog_sequence = branch_catalog_sequence;
  branches.pending_releases_sequence = pending_releases_sequence;
  branches.durable_tables = std::move(shell.table_catalog_);
  branches.guards = shell.guards_;
  branches.recovery_health = wal_replay.recovery_health;

  service::WalService wal = std::move(*shell.services_.wal);
  shell.services_.wal.reset();
  // The replay left the allocator above everything recovered and its
  // timestamps not below the latest one recovery saw.
  DurableCommitParts commits(std::move(wal), shell.commit_config_, std::move(allocator), visible);
  commits.gate = shell.gate_;

  const bool manifest_loaded = facts.manifest_loaded;
  LifecycleDurableLocalRuntime runtime(LifecycleDurableLocalRuntime::Parts{
      .services = std::move(shell.services_),
      .plan = shell.plan_,
      .open_outcome = std::move(open_outcome),
      .seed_branch_id = seed,
      .branches = std::move(branches),
      .commits = std::move(commits),
      .last_commit_timestamp_at_open = outcome.last_commit_timestamp,
      .wal_replay = std::move(wal_replay),
      .checkpoint_schedule = DurableCheckpointSchedule(next_checkpoint_snapshot_id, coverage),
      .executor = std::move(executor),
      .clock = std::move(clock),
  });
  runtime.republish_all_branch_snapshots();

  // A crash can leave level 0 over its trigger: flushes were published, the
  // compactions that would have followed never ran. Queued now, the workers
  // start on that backlog at once instead of after the first commit, which
  // would otherwise meet the write throttle the backlog engages.
  const MaintenanceSchedulingPolicy policy = runtime.plan_.config.maintenance_scheduling_policy;
  if (policy == MaintenanceSchedulingPolicy::Queued || policy == MaintenanceSchedulingPolicy::Background) {
    const uint8_t memory = runtime.maintenance_queue().memory_level();
    for (const LifecycleBranchDescriptor& descriptor : runtime.branches_.catalog.list_branches(false)) {
      auto state = runtime.branches_.catalog.branch_state(descriptor.branch_id);
      if (!state) continue;
      // The memtables the replay left frozen: their flush goes ahead of any compaction.
      if (!(*state)->frozen().empty()) {
        [[maybe_unused]] auto queued =
            runtime.maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(descriptor.branch_id));
      }
      for (const MaintenanceTaskRequest& task :
           eligible_compaction_tasks(**state, runtime.branches_.ledger.budget(), memory)) {
        [[maybe_unused]] auto queued = runtime.maintenance_queue().enqueue_maintenance(task);
      }
    }
  }

  end_open_step("runtime assembly and compaction backlog");
  if (manifest_loaded) {
    // The sweep of what an earlier run left unreachable; an open never fails
    // over it, the next retention request finds the same objects.
    [[maybe_unused]] auto queued =
        runtime.maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::table_object_retention(seed));
    if (runtime.plan_.config.cache_preheat_policy != CachePreheatPolicy::Disabled) {
      runtime.preheat_.request();
    }
  }
  return runtime;
}

}  // namespace morvex::storage::lifecycle::durable
