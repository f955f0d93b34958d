// Retention maintenance of a durable runtime: the runner of retention tasks
// (MaintenanceTaskKind::Retention: the table objects of one branch, or the global retention of
// snapshots, delegated families and the seed branch's table objects) and of
// snapshot-pruning tasks (MaintenanceTaskKind::SnapshotPruning). Retention proves, decides and reports; it
// deletes snapshots through the pruning but never a table object, which only
// a table-object sweep moves, after a completed retention task queued it.
//
// A retention task also takes the release plans of cleared and
// deleted branches that it covers out of the runtime and republishes the
// pending-releases manifest without them, before it decides anything.
//
// The runner is built on the stack for one run, under the runtime mutex
// (DurableReclaim::run_next_retention_maintenance), borrows the
// runtime's services and branch parts and keeps nothing afterwards.
#pragma once

#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_release_plan.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/reclaim/retention_decision.h"
#include "storage/lifecycle/reclaim/retention_snapshot_pruning.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

inline constexpr std::string_view kRetentionScopeInvalid = "retention task scope is invalid";
inline constexpr std::string_view kRetentionRequiresRetentionTask = "retention request requires retention task";
inline constexpr std::string_view kReleaseNotePrefix = "branch-release:";

// Plans of released table names, as a retention task took them from the runtime.
using TakenReleasePlans = std::vector<branch::BranchReleasePlan>;

// With no plans, `outcome` as it was; otherwise its notes followed by one
// "branch-release:<name>" per released name (plans in order, names in plan
// order), the note count set to the new number of notes.
MaintenanceOutcome append_released_table_names(MaintenanceOutcome outcome, const TakenReleasePlans& plans);

// The one outcome of a global retention task (kind Retention): the pruning's
// snapshot names, then the objects the delegated records and the table-object
// records name; the pruning's health observation, else the delegated
// outcome's, else the table outcome's; deferred "retention proof is
// incomplete" when the pruning or either retention outcome was blocked.
// (The close's two-part merge of close_runner.h is a different function.)
MaintenanceOutcome global_retention_maintenance_outcome(const LifecycleSnapshotPruningOutcome& pruning,
                                                        const LifecycleRetentionOutcome& delegated,
                                                        const LifecycleRetentionOutcome& table_objects);

class DurableRetentionMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  // `pinned` is the runtime's pinned list taken just before the run and
  // `recovery_health` a copy of its health. Release plans and the
  // pending-releases sequence are read and written through `branch_parts`.
  DurableRetentionMaintenanceRunner(std::vector<ObjectName> pinned, RecoveryHealth recovery_health,
                                    const LifecycleDurableLocalServices& services, core::BranchId seed_branch_id,
                                    DurableBranchParts& branch_parts)
      : pinned_(std::move(pinned)), recovery_health_(std::move(recovery_health)), services_(services),
        seed_branch_id_(seed_branch_id), branch_parts_(branch_parts) {}

  // A task of another kind fails with MaintenanceTaskFailed "retention
  // request requires retention task"; a retention task of a scope other than
  // branch or retention with "retention task scope is invalid". Service
  // failures fail the task with their layered error.
  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override;

 private:
  LifecycleResult<TakenReleasePlans> take_release_plans(const LifecycleRetentionScope& scope);
  LifecycleResult<LifecycleRetentionOutcome> table_object_outcome(const core::BranchId& branch_id) const;

  std::vector<ObjectName> pinned_;
  RecoveryHealth recovery_health_;
  const LifecycleDurableLocalServices& services_;
  core::BranchId seed_branch_id_;
  DurableBranchParts& branch_parts_;
};

}  // namespace morvex::storage::lifecycle::durable
