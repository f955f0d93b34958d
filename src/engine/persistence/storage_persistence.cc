// Opening the bridge and committing through it. The commit's timestamp comes
// from the replay slot (taken once), else the import slot (kept), else the
// storage's own clock, with the wall clock recorded beside it.
#include "engine/persistence/storage_persistence.h"

#include <chrono>
#include <utility>

#include "engine/diagnostics/storage_error_mapping.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_open_options.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::persistence {

namespace api = storage::api;
using diagnostics::map_storage_error;

namespace {

// The fixed background settings every database runs with.
constexpr uint64_t kBackgroundWorkers = 4;
// These limits are copied into the options of every open, cache databases included; the open
// settings cannot change them.
constexpr uint64_t kBackgroundQueueDepth = 4'096;
constexpr uint64_t kBackgroundMaxTasksPerWake = 32;
constexpr core::Duration kBackgroundMaxRuntimePerWake = core::Duration::from_millis(250);

// Turns the target and the settings into storage options. The switch sets what depends on the kind
// of database, and what follows it applies to all kinds.
api::StorageOpenOptions open_options(const PersistenceTarget& target, const PersistenceOpenSettings& settings) {
  api::StorageOpenOptions options;
  options.memory_budget_bytes = settings.memory_budget_bytes;
  // Exactly one source of the budget is in force: a given size turns the derivation off, and no
  // size turns it on.
  options.derive_budget_from_host_memory = !settings.memory_budget_bytes.has_value();
  switch (target.kind) {
    // A cache database does not take the block size, history count or preheat policy from the
    // settings; a caller's values for them have no effect here.
    case PersistenceTarget::Kind::Cache:
      options.mode = api::StorageOpenMode::Cache;
      options.cache_preheat_policy = storage::lifecycle::CachePreheatPolicy::Automatic;
      break;
    case PersistenceTarget::Kind::DurableStandard:
    case PersistenceTarget::Kind::DurableAlways:
      // The two durable kinds differ only in the open mode; the settings below are shared.
      options.mode = target.kind == PersistenceTarget::Kind::DurableAlways ? api::StorageOpenMode::DurableLocalAlways
                                                                           : api::StorageOpenMode::DurableLocalStandard;
      options.data_block_bytes = settings.data_block_bytes;
      options.retained_history_versions = settings.retained_history_versions;
      options.cache_preheat_policy = settings.cache_preheat_policy;
      break;
  }
  options.background_mode = api::StorageBackgroundMode::Threaded;
  options.compress_table_blocks = true;
  options.background_worker_count = kBackgroundWorkers;
  options.background_scheduler_queue_depth = kBackgroundQueueDepth;
  options.background_max_tasks_per_wake = kBackgroundMaxTasksPerWake;
  options.background_max_runtime_per_wake = kBackgroundMaxRuntimePerWake;
  options.strict_recovery = true;
  return options;
}

// Microseconds since the Unix epoch; none before the epoch.
std::optional<core::Timestamp> wall_clock_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  // A negative count cast to unsigned would become a date far in the future: -1 would turn into
  // 18,446,744,073,709,551,615. The commit then carries no wall-clock time.
  if (micros < 0) return std::nullopt;
  return core::Timestamp(static_cast<uint64_t>(micros));
}

}  // namespace

// Gives an empty key the same mapped form as an error coming from storage, so callers handle one
// kind of failure.
EngineError empty_key_error() {
  return map_storage_error(api::StorageApiError::invalid_argument("key", "component must not be empty"));
}

EngineResult<std::unique_ptr<StoragePersistence>> StoragePersistence::open_with_budget(
    const PersistenceTarget& target, const PersistenceOpenSettings& settings) {
  // Checked before storage is touched, so a refused budget opens or creates nothing. An absent
  // budget skips the check, and a budget equal to the minimum passes.
  if (settings.memory_budget_bytes && *settings.memory_budget_bytes < kMinMemoryBudgetBytes) {
    return std::unexpected(map_storage_error(
        api::StorageApiError::invalid_argument("memory_budget",
                                               "storage memory budget is below the minimum supported size"),
        "memory budget of " + std::to_string(*settings.memory_budget_bytes) + " bytes is below the minimum of " +
            std::to_string(kMinMemoryBudgetBytes) + " bytes"));
  }
  const api::StorageOpenOptions options = open_options(target, settings);
  // Only a durable target uses its path; a cache runtime is opened from the options alone.
  auto opened = target.is_durable() ? api::open_durable_local_owned_with_options(target.path, options)
                                    : api::StorageRuntime::open(options);
  if (!opened) return std::unexpected(map_storage_error(std::move(opened).error()));
  // Whether the database was created is derived from storage's own report: it is new exactly when
  // no existing one was found.
  PersistenceOpenReport report{.storage = opened->report,
                               .created = !opened->report.existing_database,
                               .durable = target.is_durable()};
  // The bridge becomes the sole owner of the runtime, which lives as long as the bridge does.
  auto runtime = std::make_unique<api::StorageRuntime>(std::move(opened->runtime));
  return std::make_unique<StoragePersistence>(std::move(runtime), std::move(report));
}

StoragePersistence::StoragePersistence(std::unique_ptr<api::StorageRuntime> runtime, PersistenceOpenReport report)
    : runtime_(std::move(runtime)), open_report_(std::move(report)) {}

// Defined in this file, where StorageRuntime is a complete type, as deleting it through the
// unique_ptr requires.
StoragePersistence::~StoragePersistence() = default;

// Arms one commit only. Arming again before that commit replaces the earlier timestamp.
void StoragePersistence::arm_replay_commit_timestamp(uint64_t timestamp) {
  std::lock_guard lock(replay_mutex_);
  replay_commit_timestamp_ = timestamp;
  // Raised after the slot is filled, with release order, so a commit that sees the flag goes on to
  // look at the slots.
  slots_ever_filled_.store(true, std::memory_order_release);
}

// The flag stays raised, because the import slot may still be filled; later commits merely take
// the locks and find this slot empty.
void StoragePersistence::disarm_replay_commit_timestamp() {
  std::lock_guard lock(replay_mutex_);
  replay_commit_timestamp_.reset();
}

// Unlike the replay timestamp, this one serves every commit until it is replaced or cleared by
// passing none.
void StoragePersistence::set_import_commit_timestamp(std::optional<uint64_t> timestamp) {
  std::lock_guard lock(import_mutex_);
  import_commit_timestamp_ = timestamp;
  if (timestamp) slots_ever_filled_.store(true, std::memory_order_release);
}

std::optional<uint64_t> StoragePersistence::take_commit_timestamp() {
  // Until a slot is first filled, commits skip both mutexes. The flag is never lowered, so it says
  // that a slot may hold a value, not that one does.
  if (!slots_ever_filled_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard replay_lock(replay_mutex_);
  // Reading and clearing happen under one lock, so of two concurrent commits only one gets the
  // replay timestamp. The import slot is left as it was.
  if (replay_commit_timestamp_) return std::exchange(replay_commit_timestamp_, std::nullopt);
  // Taken while the replay lock is held. Any code that needs both locks must take them in this
  // order, or two threads could deadlock.
  std::lock_guard import_lock(import_mutex_);
  return import_commit_timestamp_;
}

// The plan is taken by value because commit_rows moves the keys and values out of its mutations.
EngineResult<api::CommitSummary> StoragePersistence::commit(CommitPlan plan) {
  return commit_rows(plan.branch, plan.expected_branch_generation, plan.mutations, plan.durability);
}

// Checks the rows, turns them into storage mutations in the given order, settles the timestamp,
// then commits. The rows are consumed: their keys and values are moved out, and a refusal partway
// leaves the earlier ones already emptied, so a caller must not reuse the span.
EngineResult<api::CommitSummary> StoragePersistence::commit_rows(const core::BranchId& branch,
                                                                 std::optional<uint64_t> expected_branch_generation,
                                                                 std::span<RowMutation> rows,
                                                                 CommitDurability durability) {
  // Refused here, where the count is known: the storage refusal says only
  // that a limit was passed.
  if (rows.size() > api::commit::kMaxCommitMutations) {
    return std::unexpected(map_storage_error(
        api::StorageApiError::invalid_argument("commit", "mutation count exceeds configured limit"),
        "a commit of " + std::to_string(rows.size()) + " row mutations exceeds the bound of " +
            std::to_string(api::commit::kMaxCommitMutations)));
  }
  std::vector<api::commit::CommitMutation> mutations;
  mutations.reserve(rows.size());
  for (RowMutation& mutation : rows) {
    if (auto* put = std::get_if<RowPut>(&mutation)) {
      // Tested before the move below, which would leave the key unspecified. An empty value
      // passes.
      if (put->address.key.empty()) return std::unexpected(empty_key_error());
      // The class picks the storage space here; the closing nullopt means that the put carries no
      // expiry.
      mutations.emplace_back(api::commit::CommitPut{storage_space_id(put->address.row_class),
                                                    std::move(put->address.key), std::move(put->value), std::nullopt});
    } else {
      auto& remove = std::get<RowDelete>(mutation);
      if (remove.address.key.empty()) return std::unexpected(empty_key_error());
      mutations.emplace_back(
          api::commit::CommitDelete{storage_space_id(remove.address.row_class), std::move(remove.address.key)});
    }
  }
  // Taken only once every key passed: a refused plan leaves an armed replay
  // timestamp for the commit that follows.
  const std::optional<uint64_t> slot_timestamp = take_commit_timestamp();
  api::commit::CommitOptions options;
  options.expected_generation = expected_branch_generation;
  // With a slot timestamp in use, the wall clock is left out, so a replayed or imported commit
  // does not record the time at which it was run.
  if (!slot_timestamp) options.committed_at = wall_clock_now();
  auto request = api::commit::CommitRequest::create(branch, std::move(mutations), options);
  if (!request) return std::unexpected(map_storage_error(std::move(request).error()));
  // A slot timestamp becomes the commit's own time through commit_at; without one, storage chooses
  // the time.
  auto summary = slot_timestamp ? runtime_->commit_at(std::move(*request), core::Timestamp(*slot_timestamp))
                                : runtime_->commit(std::move(*request));
  if (!summary) return std::unexpected(map_storage_error(std::move(summary).error()));
  // An always-durable runtime synced the commit already; a standard one only
  // syncs in the background, so the commit is made durable by a checkpoint.
  if (durability == CommitDurability::Synced &&
      summary->durability_class() == api::CommitSummaryDurability::Standard) {
    // The rows are already committed at this point, so an error from the checkpoint does not mean
    // that they were not written.
    MORVEX_TRY(force_creation_durability());
  }
  return std::move(summary).value();
}

}  // namespace morvex::engine::persistence
