// A stand-in for the durable runtime's own services (maintenance queue,
// health, post-commit scheduling) that records what it was asked, the
// branch parts of an open durable runtime over a test backend, and real
// stored level-0 tables recorded in the durable table catalog.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/durable/commit_parts.h"
#include "storage/lifecycle/rewrite/flush_artifact.h"
#include "storage/lifecycle/rewrite/flush_durable_build.h"

namespace morvex::test::durable {

using storage::lifecycle::DurableAdmissionRuntime;
using storage::lifecycle::LifecycleError;
using storage::lifecycle::LifecycleResult;
using storage::lifecycle::MaintenanceTaskRequest;
using storage::lifecycle::RecoveryHealth;
using storage::lifecycle::durable::DurableBranchParts;

// Builds the parts of an open durable runtime and the hooks object that tests can pass to code
// expecting a commit runtime. open_parts comes first, because RecordingRuntime keeps a reference
// to the parts and the table helpers work on them. stored_table writes a real table and returns
// it, and install_level_zero then places it in a branch the catalog already knows. The hooks log
// calls in order and answer with fixed values, except that recorded health is also merged into the
// parts.
inline constexpr std::array<uint8_t, 16> kDatabaseId = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

class RecordingRuntime final : public storage::lifecycle::durable::DurableCommitRuntimeHooks {
 public:
  // The parts are borrowed, not copied: they must outlive this object and must not be moved
  // elsewhere while it is in use.
  explicit RecordingRuntime(DurableBranchParts& parts) : parts_(parts) {}

  // Holds every request made, including those that were refused.
  std::vector<MaintenanceTaskRequest> enqueued;
  std::vector<RecoveryHealth> recorded;
  std::vector<core::BranchId> scheduled;
  int wal_growth_evaluations = 0;
  // Set to true to make later enqueue calls fail as if the queue were full.
  bool refuse_enqueue = false;

  LifecycleResult<storage::lifecycle::LifecycleStoragePressure> storage_pressure_for_branch(
      const core::BranchId& branch_id) override {
    // Apart from the branch id, the pressure keeps its default values whatever the parts contain.
    storage::lifecycle::LifecycleStoragePressure pressure;
    pressure.branch_id = branch_id;
    return pressure;
  }
  LifecycleResult<storage::lifecycle::MaintenanceEnqueueReceipt> enqueue_maintenance(
      const MaintenanceTaskRequest& request) override {
    // Logged before the refusal check, so a test can see what was asked for even when the caller
    // got an error.
    enqueued.push_back(request);
    if (refuse_enqueue) return std::unexpected(LifecycleError::maintenance_queue_full("maintenance queue is full"));
    return storage::lifecycle::MaintenanceEnqueueReceipt{};
  }
  LifecycleResult<storage::lifecycle::MaintenanceOutcome> run_inline_maintenance_task(
      storage::lifecycle::MaintenanceTaskKind, uint64_t) override {
    // Code under test that tries to run maintenance inline gets an error, and the attempt is not
    // logged.
    return std::unexpected(LifecycleError::maintenance_task_failed("no inline maintenance in tests"));
  }
  LifecycleResult<storage::lifecycle::LifecycleWalGrowthOutcome> evaluate_wal_growth_policy() override {
    ++wal_growth_evaluations;
    return storage::lifecycle::LifecycleWalGrowthOutcome{};
  }
  void record_recovery_health(const RecoveryHealth& health) override {
    // The log keeps each health as given, while the parts keep the more severe of the old and the
    // new. A mild report after a severe one shows up here but does not lower the health in the
    // parts.
    recorded.push_back(health);
    storage::lifecycle::durable::keep_more_severe_health(parts_.recovery_health, health);
  }
  LifecycleResult<bool> schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id) override {
    scheduled.push_back(branch_id);
    // The answer is false for every branch; the call is noted and nothing is queued.
    return false;
  }

  // The reasons of every health debt recorded, in order.
  std::vector<std::string> debt_reasons() const {
    std::vector<std::string> out;
    for (const auto& health : recorded) {
      for (const auto& fault : health.faults()) out.emplace_back(fault.reason);
    }
    return out;
  }

 private:
  DurableBranchParts& parts_;
};

inline DurableBranchParts open_parts(storage::backend::BackendHandle backend,
                                     storage::lifecycle::LifecycleConfig config = {},
                                     storage::lifecycle::LifecycleAdmissionMode mode =
                                         storage::lifecycle::LifecycleAdmissionMode::Legacy,
                                     storage::branch::BranchRuntimeConfig branch_config = test::branch_config()) {
  auto ledger = storage::lifecycle::StorageBudgetLedger::create(config.storage_budget);
  EXPECT_TRUE(ledger.has_value());
  storage::lifecycle::DurableWriteAdmission admission(mode, config.write_throttle_max_bytes_per_second,
                                                      core::Duration());
  DurableBranchParts parts(config, storage::lifecycle::LifecycleBranchCatalog(branch_config), std::move(*ledger),
                           std::move(backend), nullptr, kDatabaseId, std::move(admission));
  // The two lifecycle events must come in this order, begin before finish, to bring the parts to
  // the state a completed recovery leaves.
  EXPECT_TRUE(parts.lifecycle.transition(storage::lifecycle::LifecycleEvent::begin_recovery()).has_value());
  EXPECT_TRUE(parts.lifecycle.transition(storage::lifecycle::LifecycleEvent::finish_recovery()).has_value());
  return parts;
}

// A level-0 table of `owner` stored through the parts' table object service,
// recorded in the durable table catalog when asked.
inline storage::branch::BranchOwnedTable stored_table(DurableBranchParts& parts, const core::BranchId& owner,
                                                      const std::string& identity, std::vector<storage::StorageRow> rows,
                                                      bool record) {
  using namespace storage;
  // The rows must be in table order before the builder gets them. They were passed by value, so
  // the caller's vector is not reordered.
  sort_rows_in_table_order(rows);
  auto id = table::TableIdentity::create(identity).value();
  auto builder = lifecycle::flush_table_builder(std::nullopt, format::table::TableBlockCodec::None).value();
  auto artifact = builder.build_from_storage_rows(id, rows).value();
  // The facts returned by this step, not those of the built artifact, are used below for the
  // reader and the catalog record, so both describe the object as stored.
  auto stored = lifecycle::publish_or_load_existing(parts.table_objects, owner, 0, identity, artifact.bytes,
                                                    artifact.facts);
  EXPECT_TRUE(stored.has_value()) << stored.error().to_string();
  auto reader = parts.table_objects.open_reader(id, stored->object_facts, false, false).value();
  auto table = lifecycle::branch_owned_table(owner, id, std::move(reader), artifact.summary).value();
  // Without the record the object is in storage and the returned table is usable, but this helper
  // adds no entry for it to the durable catalog.
  if (record) {
    EXPECT_TRUE(parts.durable_tables
                    .record_table_with_provenance(identity, stored->object_facts,
                                                  format::table_manifest::TableManifestTableProvenance::flushed())
                    .has_value());
  }
  return table;
}

// Puts `table` at the front of the branch's level 0.
inline void install_level_zero(DurableBranchParts& parts, const core::BranchId& branch_id,
                               storage::branch::BranchOwnedTable table) {
  // The branch must already be in the catalog. The lookup supplies the generation needed to get
  // its mutable state.
  auto descriptor = parts.catalog.lookup(branch_id);
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error().to_string();
  auto state = parts.catalog.branch_state_mut(branch_id, descriptor->generation);
  ASSERT_TRUE(state.has_value()) << state.error().to_string();
  // Level 0, position 0: each call goes ahead of the earlier ones. Installing A and then B gives
  // B, A, so install the oldest table first.
  storage::branch::BranchPlacements(**state).insert_own_table(0, 0, std::move(table));
  // Comes after the insertion so that the observed row facts take in the new table.
  storage::branch::BranchPlacements(**state).refresh_observed_row_facts();
}

}  // namespace morvex::test::durable
