// StoragePersistence: the engine's only handle on the storage runtime. Every
// engine service commits, reads, scans, reads history and runs storage branch
// actions through it, in engine terms (row keys, row classes, commit plans);
// it picks each request's storage space from the row class, chooses each
// commit's timestamp, and turns every storage failure into an EngineError.
// It adds no caching and no retries: each call is one storage call (two for
// `ensure_branch_created`), or none when the answer is known without storage.
//
// Shared by every engine operation of one database, on any threads: the
// storage runtime synchronizes itself, and each of the two timestamp slots
// has its own mutex, held only to read or change the slot, never across a
// storage call. A commit takes the replay lock, then the import lock inside
// it; nothing takes them the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/diagnostics/engine_error.h"
#include "engine/persistence/persistence_rows.h"
#include "storage/api/commit_summary.h"
#include "storage/api/storage_branch_action.h"
#include "storage/api/storage_open_report.h"
#include "storage/api/storage_read_request.h"
#include "storage/api/storage_open_options.h"

namespace morvex::storage::api {
class StorageRuntime;
}

namespace morvex::engine::persistence {

using diagnostics::EngineError;
using diagnostics::EngineResult;

// Which state a read sees: latest (absent), as of a commit version, or as of
// a commit timestamp. Passed to storage unchanged.
using ReadSelector = std::optional<storage::api::StorageReadBound>;

// Where the database lives: a directory with the requested commit
// durability, or memory only.
struct PersistenceTarget {
  enum class Kind : uint8_t { Cache, DurableStandard, DurableAlways };
  Kind kind = Kind::Cache;
  std::string path;  // Durable kinds only.

  static PersistenceTarget cache() { return {}; }
  static PersistenceTarget directory(std::string path, bool always_durable = false) {
    return {always_durable ? Kind::DurableAlways : Kind::DurableStandard, std::move(path)};
  }
  bool is_durable() const { return kind != Kind::Cache; }
};

// What the caller of `open_with_budget` may choose; the rest is fixed by the bridge.
struct PersistenceOpenSettings {
  // Absent: the storage derives a budget from the host's memory.
  std::optional<uint64_t> memory_budget_bytes;
  // The last three apply to a directory only; a cache database ignores them.
  std::optional<uint32_t> data_block_bytes;
  std::optional<uint64_t> retained_history_versions;
  storage::lifecycle::CachePreheatPolicy cache_preheat_policy = storage::lifecycle::CachePreheatPolicy::Automatic;
};

// The storage open's facts, kept unchanged for the database facade.
struct PersistenceOpenReport {
  storage::api::StorageOpenReport storage;
  // True unless the storage loaded an existing database.
  bool created = true;
  bool durable = false;
};

// A branch action's outcome with its first branch summary.
struct PersistenceBranchOutcome {
  storage::api::StorageBranchActionResult result;
  storage::api::StorageBranchDescriptor summary;
};

class StoragePersistence {
 public:
  static constexpr uint64_t kMinMemoryBudgetBytes = 1'048'576;

  static EngineResult<std::unique_ptr<StoragePersistence>> open_with_budget(const PersistenceTarget& target,
                                                                            const PersistenceOpenSettings& settings);
  // Over a runtime already open (tests, tools).
  StoragePersistence(std::unique_ptr<storage::api::StorageRuntime> runtime, PersistenceOpenReport report);
  ~StoragePersistence();
  StoragePersistence(const StoragePersistence&) = delete;
  StoragePersistence& operator=(const StoragePersistence&) = delete;

  storage::api::StorageRuntime& runtime() { return *runtime_; }
  const PersistenceOpenReport& open_report() const { return open_report_; }
  bool durable() const { return open_report_.durable; }

  // --- timestamp slots ---
  // The next commit, and only that one, is committed at `timestamp`.
  void arm_replay_commit_timestamp(uint64_t timestamp);
  // Empties the slot, so a replay that failed before its commit stamps nothing else.
  void disarm_replay_commit_timestamp();
  // Every commit until cleared is committed at `timestamp` (unless a replay
  // timestamp is armed, which wins).
  void set_import_commit_timestamp(std::optional<uint64_t> timestamp);

  // --- commits (storage_persistence.cc) ---
  // Takes the plan's keys and values over: each row's bytes move from the
  // plan into the storage request and on into the commit layer's batch.
  EngineResult<storage::api::CommitSummary> commit(CommitPlan plan);
  // The same commit of rows in a list the caller keeps: their keys and values
  // are taken over as above, and the list, its rows emptied, stays the
  // caller's to fill again.
  EngineResult<storage::api::CommitSummary> commit_rows(const core::BranchId& branch,
                                                        std::optional<uint64_t> expected_branch_generation,
                                                        std::span<RowMutation> rows,
                                                        CommitDurability durability = CommitDurability::RuntimeDefault);

  // --- reads (storage_persistence_read.cc) ---
  EngineResult<std::optional<PersistenceReadRow>> read_row(const RowAddress& address, const ReadSelector& selector);
  // For each key of `branch` in `row_class`, in order, whether read_row at
  // the latest state finds a live row; the same errors, the first key's first.
  EngineResult<std::vector<uint8_t>> read_latest_live(const core::BranchId& branch, RowClass row_class,
                                                      std::span<const std::span<const uint8_t>> keys);
  // The value of a live row; none for a missing or deleted one.
  EngineResult<std::optional<storage::format::Bytes>> read(const RowAddress& address, const ReadSelector& selector);
  // In key order, the newest version of each key under the prefix at the read
  // point, deleted keys as tombstone rows. With `since_version`, only keys
  // whose newest version there was committed after it.
  EngineResult<std::vector<PersistenceReadRow>> scan_prefix_inner(const core::BranchId& branch, RowClass row_class,
                                                                  storage::format::ByteSpan prefix,
                                                                  const ReadSelector& selector,
                                                                  std::optional<uint64_t> limit,
                                                                  std::optional<uint64_t> since_version);
  // The rows scan_prefix_inner returns without a limit or since bound, with
  // the same errors, handed to `visit` one at a time in key order instead of
  // copied out; a false answer ends the scan.
  EngineResult<void> scan_prefix_each(const core::BranchId& branch, RowClass row_class,
                                      storage::format::ByteSpan prefix, const ReadSelector& selector,
                                      const std::function<bool(const PersistenceReadRowView&)>& visit);
  // [start, end), either side open when absent.
  EngineResult<std::vector<PersistenceReadRow>> scan_range(const core::BranchId& branch, RowClass row_class,
                                                           std::optional<storage::format::Bytes> start,
                                                           std::optional<storage::format::Bytes> end,
                                                           const ReadSelector& selector,
                                                           std::optional<uint64_t> limit);
  // Every retained version, newest first.
  EngineResult<std::vector<PersistenceReadRow>> read_history(const RowAddress& address, bool include_tombstones);
  // One committed-at instant per version, in order; absent where none is known.
  EngineResult<std::vector<std::optional<uint64_t>>> committed_at_for_versions(const core::BranchId& branch,
                                                                               std::span<const uint64_t> versions);

  // --- branch actions (storage_persistence_branch.cc) ---
  EngineResult<PersistenceBranchOutcome> branch_action(const core::BranchId& branch,
                                                       storage::api::StorageBranchAction action,
                                                       std::optional<uint64_t> expected_generation);
  EngineResult<PersistenceBranchOutcome> describe_branch(const core::BranchId& branch);
  // The newest commit version the branch's state holds (its own commits and
  // what it inherited); none for a branch with no commit at all. Any commit
  // on the branch moves it, so a cache of derived data can check it cheaply.
  EngineResult<std::optional<uint64_t>> branch_head_version(const core::BranchId& branch);
  // False for a branch storage does not know or has deleted.
  EngineResult<bool> branch_exists(const core::BranchId& branch);
  // Creates the branch at `generation` unless it exists; losing a creation race is success.
  EngineResult<void> ensure_branch_created(const core::BranchId& branch, uint64_t generation);
  // A checkpoint that makes every commit so far durable (a newly seeded
  // database, a synced commit); nothing for a cache database.
  EngineResult<void> force_creation_durability();

 private:
  // The replay timestamp taken out, else the import timestamp read; none when both are empty.
  std::optional<uint64_t> take_commit_timestamp();

  std::unique_ptr<storage::api::StorageRuntime> runtime_;
  PersistenceOpenReport open_report_;
  // Set once either slot is first filled and never cleared: until then every
  // commit knows both slots empty without taking their mutexes.
  std::atomic<bool> slots_ever_filled_{false};
  std::mutex replay_mutex_;
  std::optional<uint64_t> replay_commit_timestamp_;
  std::mutex import_mutex_;
  std::optional<uint64_t> import_commit_timestamp_;
};

// The mapped refusal of an empty key or prefix ("component must not be empty").
EngineError empty_key_error();

}  // namespace morvex::engine::persistence
