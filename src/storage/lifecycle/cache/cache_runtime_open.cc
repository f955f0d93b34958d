// Opening an in-memory database: each step builds one member, the first
// failure returns before anything is assembled, so a failed open leaves no
// runtime behind. Also the error wrappings and the two checks every part of
// the runtime uses.
#include <string>
#include <utility>

#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"

namespace morvex::storage::lifecycle {

namespace cache {

// Assembles a runtime around one seeded branch and supplies the error wrappers and checks that
// later operations share. LifecycleCacheRuntime::open validates its inputs, builds the components
// as locals and passes them in Parts to the constructor, which only moves them into members. The
// state machine must reach Open before that, since require_open refuses any other state. The first
// views are published last, once catalog and publisher sit in one runtime. Commit numbering and
// both visible versions start at 0.
LifecycleError commit_error(commit::CommitRuntimeError error) {
  return LifecycleError::commit_runtime_failed(std::move(error));
}

LifecycleError branch_error(branch::BranchRuntimeError error) {
  return LifecycleError::branch_runtime_failed(std::move(error));
}

}  // namespace cache

// Carries the finished components from open to the constructor, so that the steps that can fail
// stay outside it. The designated initializers in open must follow the order of these fields;
// moving a field here means moving it there as well.
struct LifecycleCacheRuntime::Parts {
  StorageOpenPlan plan;
  StorageSeededBranch seeded;
  StorageOpenOutcome open_outcome;
  commit::CommitFactAllocator allocator;
  commit::CommitRuntimeConfig commit_config;
  LifecycleBranchCatalog catalog;
  LifecycleMaintenanceExecutor executor;
  LifecycleStateMachine state;
  StorageBudgetLedger ledger;
};

// The two visible versions start equal, at 0. The published one is a shared atomic, so a reader
// holding the pointer can load it without taking the runtime mutex.
CacheCommitState::CacheCommitState(commit::CommitFactAllocator allocator, commit::CommitRuntimeConfig config)
    : allocator(std::move(allocator)),
      config(config),
      visible(core::CommitVersion(0)),
      published_visible(std::make_shared<std::atomic<uint64_t>>(0)),
      guards(commit::CommitBranchGuardSet::create()),
      gate(commit::CommitUnresolvedDurableGate::create()) {}

LifecycleCacheRuntime::LifecycleCacheRuntime(Parts parts)
    : plan_(std::move(parts.plan)),
      open_outcome_(std::move(parts.open_outcome)),
      seeded_(parts.seeded),
      state_(std::move(parts.state)),
      catalog_(std::move(parts.catalog)),
      ledger_(std::move(parts.ledger)),
      commits_(std::move(parts.allocator), parts.commit_config),
      executor_(std::move(parts.executor)) {}

LifecycleResult<LifecycleCacheRuntime> LifecycleCacheRuntime::open(StorageOpenPlan plan,
                                                                   const backend::Backend& backend,
                                                                   const branch::BranchRuntimeConfig& branch_config,
                                                                   commit::CommitRuntimeConfig commit_config,
                                                                   commit::CommitTimestampSource timestamps,
                                                                   StorageSeededBranch seeded) {
  MORVEX_TRY(plan.validate());
  // Any other storage mode is refused before the backend is examined.
  if (plan.storage_mode != StorageMode::Cache) {
    return std::unexpected(LifecycleError::invalid_open_plan("cache lifecycle runtime requires cache storage mode"));
  }
  MORVEX_ASSIGN_OR_RETURN(LifecycleCapabilityOutcome capability,
                          validate_backend_capabilities_for_open(backend, plan));
  // Refers into plan, so it may be used only until plan is moved into Parts further down.
  const StorageRuntimeBudget& budget = plan.config.storage_budget;
  MORVEX_ASSIGN_OR_RETURN(StorageBudgetLedger ledger, StorageBudgetLedger::create(budget));
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchRuntimeConfig limits,
                          budget::branch_config_with_storage_budget_for_cache(branch_config, budget));

  auto seeded_state = branch::BranchLocalState::create(seeded.branch_id, limits);
  if (!seeded_state) return std::unexpected(cache::branch_error(std::move(seeded_state).error()));
  // Set before the state is handed to the catalog, so the branch registered there already carries
  // the mark.
  seeded_state->mark_complete_from_birth();
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchCatalog catalog,
                          LifecycleBranchCatalog::with_existing_branch(*seeded_state, seeded.generation,
                                                                       seeded.created_at));

  if (auto valid = commit_config.validate(); !valid) return std::unexpected(cache::commit_error(std::move(valid).error()));

  MORVEX_ASSIGN_OR_RETURN(StorageOpenOutcome outcome,
                          StorageOpenOutcome::create(false, StorageMode::Cache, std::nullopt,
                                                     RecoveryHealth::healthy(), true));
  // Capability and budget are filled in after creation. The budget snapshot has to be taken while
  // the ledger is still a local, before it is moved into Parts.
  outcome.capability = capability;
  outcome.budget = ledger.snapshot();

  LifecycleStateMachine state;  // Opening
  MORVEX_TRY(state.transition(LifecycleEvent::finish_open()));

  // The queue depth is read from the plan, one more reason why the plan is moved only afterwards.
  MORVEX_ASSIGN_OR_RETURN(LifecycleMaintenanceExecutor executor,
                          LifecycleMaintenanceExecutor::create(plan.config.max_maintenance_queue_depth, 1));

  // From here on the locals are emptied by the moves and must not be read again. The allocator
  // starts from version 0, in step with the visible version that CacheCommitState sets.
  LifecycleCacheRuntime runtime(Parts{
      .plan = std::move(plan),
      .seeded = seeded,
      .open_outcome = std::move(outcome),
      .allocator = commit::CommitFactAllocator(core::CommitVersion(0), std::nullopt, timestamps),
      .commit_config = commit_config,
      .catalog = std::move(catalog),
      .executor = std::move(executor),
      .state = std::move(state),
      .ledger = std::move(ledger),
  });
  // Gives readers a view of the seeded branch before any commit. CacheViews is used as a temporary
  // because it refers to this local runtime, which the return hands over to the caller.
  CacheViews(runtime).republish_all_branch_snapshots();
  return runtime;
}

LifecycleResult<void> LifecycleCacheRuntime::require_open() const { return state_.require(LifecycleState::Open); }

// Looks in the commit registry and returns the generation that callers pass to branch_state_mut.
// An unknown branch gives a wrapped commit error.
LifecycleResult<uint64_t> LifecycleCacheRuntime::registered_generation(const core::BranchId& branch_id) const {
  const commit::CommitBranchDescriptor* registered = catalog_.registry().find(branch_id);
  if (registered == nullptr) return std::unexpected(cache::commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
  return registered->generation;
}

}  // namespace morvex::storage::lifecycle
