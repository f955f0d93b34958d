// Assembly of a durable open (the shell), the facts it records, the writer
// guard's release and the mappings of lower failures used by every phase.
#include "storage/lifecycle/durable/shell.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "storage/layout.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/durable/manifest_open.h"
#include "storage/lifecycle/event_log.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"
#include "storage/service/wal_segment.h"

namespace morvex::storage::lifecycle::durable {

// Opens a durable directory far enough for recovery to start, and turns the failures met on the
// way into lifecycle errors that keep the lower error as their source. Assembly runs in a fixed
// order: validate the request, take the writer lock, clear leftovers, load or create the manifest,
// check and open the WAL, then build budget, branch and registry. Each step relies on the ones
// before it, and nothing in the directory is changed until the lock is held. The results travel
// through a private bundle into the shell, whose services record owns the lock guard. Recovery
// later swaps in its own branch state and table catalog.
LifecycleError commit_error(commit::CommitRuntimeError error) {
  return LifecycleError::commit_timeline_error(std::move(error));
}

LifecycleError layout_error(LayoutError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout, "layout failed", std::move(error));
}

// Splits WAL failures by what they say about the stored data. The four listed kinds mean the
// segments on disk cannot be used as they are and become recovery corruption; any other kind goes
// through wal_error and stays a service failure.
LifecycleError wal_open_error(service::WalServiceError error) {
  using K = service::WalServiceError::Kind;
  switch (error.kind()) {
    case K::Format:
    case K::DatabaseMismatch:
    case K::SegmentInventoryGap:
    case K::ActiveObjectLost:
      return LifecycleError::recovery_corruption_with("WAL segment failed to decode while opening the database",
                                                      std::move(error));
    default:
      return wal_error(std::move(error));
  }
}

LifecycleError wal_error(service::WalServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "WAL service failed", std::move(error));
}

namespace {

// The size test has to come first: with a text of 3 characters and a suffix of 5, the unsigned
// subtraction would wrap and substr would throw out_of_range.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A kill while a WAL segment, its sidecar, the WAL watermark or a set-aside
// tail was being published leaves the publish's temporary file beside them.
// No listing reports it and no later publish reuses its name, so without this
// it stays for good. The open owns these directories once it holds the writer
// lock; a failure here costs only the space, so it is reported and the open
// goes on.
void remove_wal_publish_leftovers(const backend::BackendHandle& backend) {
  for (const auto& components : {std::initializer_list<std::string_view>{"wal"},
                                 {"meta", "wal"},
                                 {"meta"},
                                 {"meta", "wal-tail"}}) {
    // A prefix that cannot be built skips this directory alone; the remaining ones are still
    // cleaned.
    auto directory = object_prefix(components);
    if (!directory) continue;
    auto removed = backend.remove_publish_leftovers(*directory);
    if (!removed) {
      log_event(EventLevel::Warn, "could not remove unfinished WAL publishes: " + removed.error().to_string());
    } else if (*removed > 0) {
      log_event(EventLevel::Info, "removed unfinished WAL publishes from " + directory->text(),
                {EventField{"files", *removed}});
    }
  }
}

}  // namespace

// Sorts a failed lock attempt into a wrong path, a lock already held, or a backend failure. The
// error is moved in the last return alone, so its kind and message are still readable in the
// checks before it.
LifecycleError writer_lock_open_error(backend::BackendError error) {
  using K = backend::BackendErrorKind;
  switch (error.kind()) {
    case K::NotFound:
      return LifecycleError::invalid_config("path", "database path or a parent directory does not exist");
    case K::AlreadyExists:
      // The only existing-object refusal of a lock attempt: another opener holds it.
      return LifecycleError::writer_lock_held();
    default:
      break;
  }
  // The local backend says "not a directory" in its text only: for the path
  // itself (Corruption) or for a component the OS walked through (ENOTDIR).
  if (ends_with(error.message(), "is not a directory") || ends_with(error.message(), "(os error 20)")) {
    return LifecycleError::invalid_config("path", "database path is not a directory");
  }
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Backend, "backend failed", std::move(error));
}

LifecycleError branch_error(branch::BranchRuntimeError error) {
  return LifecycleError::branch_runtime_failed(std::move(error));
}

// For steps that already report a lifecycle error: it is wrapped once more, so the caller sees a
// branch runtime failure with the first error as its source.
LifecycleError branch_error(LifecycleError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::BranchRuntime, "branch runtime failed",
                                          std::move(error));
}

// Copies the manifest's values as they stand at assembly, so later changes to the manifest object
// do not show up in the facts. lossy_recovery is not a parameter and stays false here; assemble
// sets it from the plan afterwards.
LifecycleDurableAssemblyFacts LifecycleDurableAssemblyFacts::create(StorageMode storage_mode, bool manifest_loaded,
                                                                    const service::DatabaseManifest& manifest,
                                                                    service::WalDurabilityPolicy durability_policy,
                                                                    std::string writer_lock_name,
                                                                    bool checkpoint_attested_wal_chain_missing) {
  LifecycleDurableAssemblyFacts facts;
  facts.snapshot_watermark = manifest.snapshot_watermark;
  facts.snapshot_id = manifest.snapshot_id;
  facts.flushed_through_commit_id = manifest.flushed_through_commit_id;
  facts.codec_id = manifest.codec_id;
  facts.writer_lock_name = std::move(writer_lock_name);
  facts.database_id = manifest.database_id;
  facts.active_wal_segment = manifest.active_wal_segment;
  facts.manifest_loaded = manifest_loaded;
  facts.durability_policy = durability_policy;
  facts.checkpoint_attested_wal_chain_missing = checkpoint_attested_wal_chain_missing;
  facts.storage_mode = storage_mode;
  return facts;
}

// The guard's destructor does the releasing, so a second call finds the optional empty and returns
// false. The WAL service writes pending frames when it is dropped; releasing the guard while `wal`
// still holds some would let those writes happen outside the lock.
bool LifecycleDurableLocalServices::release_writer_guard() {
  if (!writer_guard.has_value()) return false;
  writer_guard.reset();
  return true;
}

// Carries what assemble built into the private constructor as named fields, so values of like type
// cannot be swapped by position. The guard set and the unresolved gate are missing here because
// the constructor creates them fresh for each shell.
struct LifecycleDurableLocalShell::Parts {
  LifecycleDurableLocalServices services;
  StorageOpenPlan plan;
  core::BranchId seeded_branch_id;
  branch::BranchLocalState seeded_state;
  commit::CommitFactAllocator allocator;
  commit::CommitRuntimeConfig commit_config;
  commit::CommitBranchRegistry registry;
  uint64_t seeded_generation = 1;
  LifecycleStateMachine state;
  StorageBudgetLedger ledger;
};

LifecycleDurableLocalShell::LifecycleDurableLocalShell(Parts parts)
    : services_(std::move(parts.services)),
      plan_(std::move(parts.plan)),
      seeded_branch_id_(parts.seeded_branch_id),
      seeded_state_(std::move(parts.seeded_state)),
      allocator_(std::move(parts.allocator)),
      commit_config_(parts.commit_config),
      registry_(std::move(parts.registry)),
      seeded_generation_(parts.seeded_generation),
      state_(std::move(parts.state)),
      guards_(commit::CommitBranchGuardSet::create()),
      ledger_(std::move(parts.ledger)),
      gate_(commit::CommitUnresolvedDurableGate::create()) {}

LifecycleResult<LifecycleDurableLocalShell> LifecycleDurableLocalShell::assemble(
    LifecycleDurableLocalOpenRequest request, backend::BackendHandle backend, uint64_t allocator_start) {
  // Checked before the backend is touched, so a bad request fails without taking the lock or
  // creating a manifest.
  MORVEX_TRY(request.validate());
  MORVEX_ASSIGN_OR_RETURN(LifecycleCapabilityOutcome capabilities,
                          validate_backend_capabilities_for_open(backend, request.plan));
  // The optional has three states: empty means the plan has no durable policy and is refused here,
  // true selects Always and false selects Standard. The dereference below depends on this check.
  if (!capabilities.always_durability.has_value()) {
    return std::unexpected(LifecycleError::invalid_open_plan("durable local assembly requires durable policy"));
  }
  const service::WalDurabilityPolicy policy =
      *capabilities.always_durability ? service::WalDurabilityPolicy::Always : service::WalDurabilityPolicy::Standard;

  auto lock_name = ObjectLayout::writer_lock();
  if (!lock_name) return std::unexpected(layout_error(std::move(lock_name).error()));
  auto acquired = backend.acquire_writer_lock(*lock_name);
  if (!acquired) return std::unexpected(writer_lock_open_error(std::move(acquired).error()));
  // From here on every return drops this guard (declared before everything
  // that may still write, so it goes last), which releases the lock.
  std::optional<LifecycleDurableWriterGuard> writer_guard(
      LifecycleDurableWriterGuard{*lock_name, std::move(acquired).value()});
  // Has to follow the lock: without it, another opener's publish could still be in progress and
  // its temporary file would be taken for a leftover.
  remove_wal_publish_leftovers(backend);

  service::DatabaseManifestService database_manifests(backend);
  MORVEX_ASSIGN_OR_RETURN(LoadedDatabaseManifest loaded, load_or_create_manifest(database_manifests, request, backend));
  // Runs before the WAL is verified or opened, so a manifest that does not fit the request stops
  // the open before the writer touches any segment.
  MORVEX_TRY(validate_manifest_identity(loaded.manifest, request));
  MORVEX_ASSIGN_OR_RETURN(const bool chain_missing,
                          checkpoint_attested_wal_chain_missing(loaded.loaded, loaded.manifest.snapshot_id.has_value(),
                                                                backend));
  // With a lossy plan the open goes on, and chain_missing is carried into the facts so that later
  // phases can see it.
  if (chain_missing && !request.plan.lossy_recovery_fallback) {
    return std::unexpected(LifecycleError::recovery_corruption(
        "database manifest attests a checkpoint but no WAL segment objects exist"));
  }

  if (auto verified = service::verify_wal_segment_inventory(backend); !verified) {
    return std::unexpected(wal_open_error(std::move(verified).error()));
  }
  // Listed before the service opens, so the last entry below describes what was stored beforehand
  // and not a segment the new writer may add.
  auto listed = service::list_segments(backend);
  if (!listed) return std::unexpected(wal_open_error(std::move(listed).error()));
  const uint64_t pointer = loaded.manifest.active_wal_segment;
  auto opened = service::WalService::open(backend, request.database_id, pointer, policy, request.wal_config);
  if (!opened) return std::unexpected(wal_open_error(std::move(opened).error()));
  // Declared after the writer guard, so an early return from any later step destroys the WAL
  // service first and its last writes still happen under the lock.
  std::optional<service::WalService> wal(std::move(opened).value());
  // The manifest's segment pointer moves only with a checkpoint, so a writer
  // resuming in a later segment is what every rotation since then leaves,
  // after a clean close and after a crash alike. What needs an operator is a
  // pointer past every stored segment: segments the manifest counted on are
  // gone, and the writer starts afresh at the pointer.
  const uint64_t resumed = wal->active_segment().segment_id;
  // The emptiness test guards back(), and taking the last entry as the highest relies on the
  // listing being in ascending order. With pointer 7 and last stored segment 4 this warns; with
  // pointer 3 and a writer resumed in 5 the branch below logs at debug level; with both at 7
  // nothing is logged.
  if (!listed->empty() && pointer > listed->back().segment_id) {
    log_event(EventLevel::Warn, "WAL segments up to the manifest's segment pointer are missing",
              {EventField{"manifest_segment", pointer}, EventField{"last_stored_segment", listed->back().segment_id}});
  } else if (resumed > pointer) {
    log_event(EventLevel::Debug, "WAL writer resumed past the manifest's stale segment pointer",
              {EventField{"manifest_segment", pointer}, EventField{"resumed_segment", resumed}});
  }

  // This is a reference into request.plan, so everything that reads it must run before the plan is
  // moved into the shell's parts at the end.
  const StorageRuntimeBudget& budget = request.plan.config.storage_budget;
  MORVEX_ASSIGN_OR_RETURN(StorageBudgetLedger ledger, StorageBudgetLedger::create(budget));
  std::shared_ptr<table::TableBlockCache> block_cache = budget::table_block_cache_from_storage_budget(budget);
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchRuntimeConfig limits,
                          budget::branch_config_with_storage_budget(request.branch_config, budget));
  auto seeded_state = branch::BranchLocalState::create(request.seeded_branch_id, limits);
  if (!seeded_state) return std::unexpected(branch_error(std::move(seeded_state).error()));
  // A new directory has no history for recovery to find.
  if (!loaded.loaded) seeded_state->mark_complete_from_birth();

  commit::CommitBranchRegistry registry;
  // Uses the same branch id and generation that go into the shell below, so the registry and the
  // seeded state describe one branch.
  if (auto registered = registry.register_active(request.seeded_branch_id, request.branch_generation); !registered) {
    return std::unexpected(commit_error(std::move(registered).error()));
  }

  LifecycleDurableAssemblyFacts facts = LifecycleDurableAssemblyFacts::create(
      request.plan.storage_mode, loaded.loaded, loaded.manifest, policy, std::string(lock_name->text()),
      chain_missing);
  facts.lossy_recovery = request.plan.lossy_recovery_fallback;

  LifecycleStateMachine state;  // Opening
  // The machine starts in Opening and must leave it here, since the shell is handed over as
  // Recovering. A refused transition fails the open and drops the lock with it.
  MORVEX_TRY(state.transition(LifecycleEvent::begin_recovery()));

  // The backend handle is passed by copy to each service and never moved, because later
  // initializers still need it. The guard leaves its local variable here; from now on the lock
  // lives as long as the services record.
  LifecycleDurableLocalServices services{
      .writer_guard = std::move(writer_guard),
      .capabilities = std::move(capabilities),
      .backend = backend,
      .database_manifests = std::move(database_manifests),
      .table_manifests = service::TableManifestService(backend),
      .branch_catalog_manifests = service::BranchCatalogManifestService(backend),
      .pending_releases_manifests = service::PendingReleasesManifestService(backend),
      .wal = std::move(wal),
      .checkpoints = service::CheckpointService(backend),
      .snapshots = service::SnapshotService(backend),
      .quarantine = service::QuarantineService(backend),
      .table_objects = service::TableObjectService(backend, std::move(block_cache)),
      .facts = std::move(facts),
  };
  // Moving request.plan leaves the request's other members intact, so the branch id, commit config
  // and generation can still be read after it. The allocator starts at version 0 with
  // allocator_start feeding its timestamp source.
  return LifecycleDurableLocalShell(Parts{
      .services = std::move(services),
      .plan = std::move(request.plan),
      .seeded_branch_id = request.seeded_branch_id,
      .seeded_state = std::move(seeded_state).value(),
      .allocator = commit::CommitFactAllocator(core::CommitVersion(0), std::nullopt,
                                               commit::CommitTimestampSource(allocator_start)),
      .commit_config = request.commit_config,
      .registry = std::move(registry),
      .seeded_generation = request.branch_generation,
      .state = std::move(state),
      .ledger = std::move(ledger),
  });
}

void LifecycleDurableLocalShell::apply_table_manifest_recovery(LifecycleTableManifestRecoveryStage stage) {
  seeded_state_ = std::move(stage.branch_state);
  table_catalog_ = std::move(stage.catalog);
}

}  // namespace morvex::storage::lifecycle::durable
