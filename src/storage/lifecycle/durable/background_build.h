// DurableBackgroundMaintenanceBuild and DurableBackgroundMaintenanceBuilt: the
// captured input of the slow half of a background flush, checkpoint, WAL
// truncation, compaction or materialization, and its product.
//
// A selector starts the task under the runtime lock and captures everything
// the work reads as owned copies or shared handles (branch-state clones, the
// table object service, the budget ledger, the in-flight output registry, a
// WAL service copy); `build` then runs on a maintenance worker without the
// lock and never touches the runtime. The product goes back under the lock
// to the publish phases, which install it (or finish the task) and hand the
// started task to the executor's finish_started. Objects a build writes are
// reserved in the in-flight registry until the product is installed or
// dropped, so that a concurrent table-object sweep leaves them alone; files a
// failed build wrote stay for the sweep.
//
// A build or product belongs to one thread at a time. The shared handles it
// holds synchronise themselves (block cache, ledger, in-flight registry).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "core/duration.h"
#include "core/version.h"
#include "storage/branch/branch_local_state.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/checkpoint/checkpoint_request.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/reclaim/retention_wal_truncation.h"
#include "storage/lifecycle/rewrite/compaction_durable_build.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/rewrite/materialization_durable_build.h"
#include "storage/row.h"
#include "storage/service/table_object_service.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;
struct DurableBackgroundMaintenanceBuilt;

// What every table-writing build shares, captured from the runtime: the
// service the outputs are published through and the one they are verified
// through (clones of one service, sharing the block cache), the ledger, the
// table-write settings every table build of the runtime gets, and the
// registry in which the output names are reserved while they are written.
struct DurableBackgroundTableHandles {
  service::TableObjectService publishing_objects;
  service::TableObjectService verifying_objects;
  StorageBudgetLedger ledger;
  std::optional<uint32_t> data_block_bytes;
  // The configuration's table-build setting: data blocks are compressed.
  bool compress_data_blocks = false;
  std::shared_ptr<InFlightTableOutputs> in_flight_outputs;

  // The handles of `runtime` (called under its lock).
  static DurableBackgroundTableHandles capture(const LifecycleDurableLocalRuntime& runtime);
};

// One branch a checkpoint collects: a private copy of its state and the
// identities of its tables that were durable (named by a published manifest)
// when the copy was taken.
struct DurableCheckpointBuildEntry {
  branch::BranchLocalState state;
  std::shared_ptr<const std::unordered_set<std::string>> covered_tables;
};

class DurableBackgroundMaintenanceBuild {
 public:
  enum class Kind : uint8_t { Flush, Checkpoint, WalTruncation, Compaction, Materialization };

  struct Flush {
    MaintenanceTask task;
    core::BranchId branch_id;
    FlushDrainRequest request;
    // Taken after the rotation decision: holds the frozen memtables to write.
    branch::BranchLocalState state;
    DurableBackgroundTableHandles handles;
    // When the step was selected: the outcome reports the time since.
    std::chrono::steady_clock::time_point selected_at;
  };
  struct Checkpoint {
    MaintenanceTask task;
    LifecycleCheckpointRequest request;
    // The runtime's visible version when the step was selected.
    core::CommitVersion version_bound;
    // One per branch, in catalog order.
    std::vector<DurableCheckpointBuildEntry> entries;
  };
  struct WalTruncation {
    MaintenanceTask task;
    // A copy of the runtime's WAL service (clone_for_background_retention).
    service::WalService wal;
    uint64_t bound = 0;
    // Passed through to truncate_wal: the bound came from the flush watermark.
    bool from_flush_watermark = false;
  };
  struct Compaction {
    MaintenanceTask task;
    core::BranchId branch_id;
    uint8_t level = 0;
    branch::BranchLocalState state;
    // With the table-write settings and any version-pruning proof filled in.
    LifecycleCompactionRequest request;
    DurableBackgroundTableHandles handles;
  };
  struct Materialization {
    MaintenanceTask task;
    core::BranchId branch_id;
    DurableMaterializationBuild build;
    DurableBackgroundTableHandles handles;
  };

  // The constructors the selectors call.
  static DurableBackgroundMaintenanceBuild flush(Flush inputs) {
    return DurableBackgroundMaintenanceBuild(std::in_place_type<Flush>, std::move(inputs));
  }
  static DurableBackgroundMaintenanceBuild checkpoint(MaintenanceTask task, LifecycleCheckpointRequest request,
                                                      core::CommitVersion version_bound,
                                                      std::vector<DurableCheckpointBuildEntry> entries) {
    return DurableBackgroundMaintenanceBuild(
        std::in_place_type<Checkpoint>, Checkpoint{std::move(task), std::move(request), version_bound, std::move(entries)});
  }
  static DurableBackgroundMaintenanceBuild wal_truncation(MaintenanceTask task, service::WalService wal,
                                                          uint64_t bound, bool from_flush_watermark) {
    return DurableBackgroundMaintenanceBuild(std::in_place_type<WalTruncation>,
                                             WalTruncation{std::move(task), std::move(wal), bound, from_flush_watermark});
  }
  static DurableBackgroundMaintenanceBuild compaction(Compaction inputs) {
    return DurableBackgroundMaintenanceBuild(std::in_place_type<Compaction>, std::move(inputs));
  }
  static DurableBackgroundMaintenanceBuild materialization(Materialization inputs) {
    return DurableBackgroundMaintenanceBuild(std::in_place_type<Materialization>, std::move(inputs));
  }

  DurableBackgroundMaintenanceBuild(DurableBackgroundMaintenanceBuild&&) noexcept = default;
  DurableBackgroundMaintenanceBuild& operator=(DurableBackgroundMaintenanceBuild&&) noexcept = default;

  Kind kind() const { return static_cast<Kind>(inputs_.index()); }
  // The started task every kind carries.
  const MaintenanceTask& task() const;

  // The slow work, without the runtime lock; consumes the build. A lower
  // layer's error is the build's error (the publish phase then finishes the
  // task through finish_background_build_error). A stop requested on `stop`
  // abandons a compaction between two rows; the other kinds are short and
  // run to their end.
  static LifecycleResult<DurableBackgroundMaintenanceBuilt> build(DurableBackgroundMaintenanceBuild build,
                                                                  std::stop_token stop = {});

 private:
  using Inputs = std::variant<Flush, Checkpoint, WalTruncation, Compaction, Materialization>;
  // Built in place: a temporary variant moved in would leave g++ a
  // destructor of unknown alternative to reason about.
  template <class T>
  DurableBackgroundMaintenanceBuild(std::in_place_type_t<T> alternative, T inputs)
      : inputs_(alternative, std::move(inputs)) {}

  Inputs inputs_;
};

// "flush", "checkpoint", "wal_truncation", "compaction", "materialization".
std::string_view name(DurableBackgroundMaintenanceBuild::Kind kind);

// The product of a build, one kind per build kind, each with its started task.
struct DurableBackgroundMaintenanceBuilt {
  using Kind = DurableBackgroundMaintenanceBuild::Kind;

  struct Flush {
    MaintenanceTask task;
    core::BranchId branch_id;
    // Table objects written for every frozen memtable, not yet installed.
    PreparedDurableFlushDrain prepared;
    // From the selection to the end of the build.
    core::Duration elapsed;
  };
  struct Checkpoint {
    MaintenanceTask task;
    LifecycleCheckpointRequest request;
    // Branch by branch, in entry order.
    std::vector<StorageRow> rows;
    std::vector<format::snapshot_timeline::SnapshotTimelineBranchGroup> timeline_groups;
    // The largest flush boundary any branch reported; none when none did.
    std::optional<core::CommitVersion> flush_boundary;
    core::CommitVersion version_bound;
    // Some branch has a durable table base.
    bool durable_base = false;
  };
  struct WalTruncation {
    MaintenanceTask task;
    LifecycleWalTruncationOutcome outcome;
  };
  struct Compaction {
    MaintenanceTask task;
    core::BranchId branch_id;
    uint8_t level = 0;
    std::unique_ptr<PreparedDurableCompaction> prepared;
    // Where the outputs were published.
    backend::BackendHandle outputs_backend;
  };
  struct Materialization {
    MaintenanceTask task;
    core::BranchId branch_id;
    std::unique_ptr<PreparedDurableMaterialization> prepared;
  };

  std::variant<Flush, Checkpoint, WalTruncation, Compaction, Materialization> product;

  Kind kind() const { return static_cast<Kind>(product.index()); }
  const MaintenanceTask& task() const;
  // The product will never be installed (the background work was stopped
  // while it was built): removes the table objects a compaction published for
  // it (abandoned_outputs.h). Other kinds leave theirs to the sweep.
  void remove_abandoned_outputs() const;
};

}  // namespace morvex::storage::lifecycle::durable
