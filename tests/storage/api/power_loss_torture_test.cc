// Power loss at seeded points of a durable workload. The database runs on a
// PowerLossBackend; one fixed workload (two branches besides the seeded one,
// a fork, a scratch branch created and deleted, durable commits of three keys
// and a per-branch counter, explicit flushes, compactions and checkpoints,
// with a small WAL segment so segments roll over) is run once to count its
// mutating backend operations, then again for each point with the power cut
// at a seeded operation. What survived is reopened and must hold every
// acknowledged commit whole, no commit in part, and each branch's counter at
// its newest batch present. The uncut run also keeps the state right after
// each publish of the database manifest, and each must open strictly.
//
// MORVEX_POWER_LOSS_POINTS sets the number of points (a few by default, so the
// suite stays fast); MORVEX_POWER_LOSS_SEED fixes them; scripts/power-loss-soak
// runs a long soak.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/power_loss_backend.h"
#include "fixtures/torture_reads.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/layout.h"

namespace morvex::storage::api {
namespace power_loss_torture_test {

using morvex::testing::PowerLossBackend;

using namespace torture_workload;
using namespace torture_reads;
constexpr size_t kValueFiller = 300;
constexpr uint64_t kBatches = 96;

StorageOpenOptions power_loss_options() {
  StorageOpenOptions options = testing::inline_background_options(StorageOpenMode::DurableLocalAlways);
  options.wal_segment_size = 4096;
  return options;
}

ApiResult<StorageOpened> open_on(const std::shared_ptr<PowerLossBackend>& backend) {
  return open_durable_over_backend(backend::BackendHandle::shared(backend), power_loss_options());
}

// What the workload got acknowledged before the power went.
struct Acknowledged {
  std::vector<uint64_t> batches;
  // The branches whose creation was acknowledged.
  bool second = false;
  bool fork = false;
  // Whether something failed while the power was still on, and what.
  std::optional<std::string> unexpected_failure;
};

ApiResult<CommitSummary> commit_batch(StorageRuntime& runtime, uint64_t batch) {
  std::vector<commit::CommitMutation> mutations = batch_mutations(batch, kValueFiller);
  commit::CommitOptions options;
  options.durability = commit::CommitDurabilityRequest::Always;
  MORVEX_ASSIGN_OR_RETURN(auto created, commit::CommitRequest::create(branch_of(batch), std::move(mutations), options));
  return runtime.commit(created);
}

// The whole workload; stops at the first failure, which is expected only
// once the power is gone.
Acknowledged run_workload(const std::shared_ptr<PowerLossBackend>& backend) {
  Acknowledged acked;
  const auto failed = [&](const std::string& what) {
    if (!backend->powered_off()) acked.unexpected_failure = what;
    return acked;
  };
  auto opened = open_on(backend);
  if (!opened) return failed("open: " + opened.error().to_string());
  StorageRuntime& runtime = opened->runtime;
  if (auto created = runtime.branch({std::nullopt, StorageBranchAction::create(), second_branch()}); !created) {
    return failed("create: " + created.error().to_string());
  }
  acked.second = true;
  for (uint64_t batch = 0; batch < kBatches; ++batch) {
    if (batch == 4) {
      auto forked = runtime.branch({std::nullopt, StorageBranchAction::fork(seed_branch()), fork_branch()});
      if (!forked) return failed("fork: " + forked.error().to_string());
      acked.fork = true;
    }
    // Batches of the fork before it exists are not made.
    if (!(batch % kBranches == 2 && !acked.fork)) {
      auto committed = commit_batch(runtime, batch);
      if (!committed) return failed("commit " + std::to_string(batch) + ": " + committed.error().to_string());
      acked.batches.push_back(batch);
    }
    std::optional<StorageMaintenanceRequest> maintenance;
    if (batch % 6 == 5) maintenance = StorageMaintenanceRequest{branch_of(batch / 6), StorageMaintenanceKind::Flush};
    if (batch % 12 == 11) {
      maintenance = StorageMaintenanceRequest{branch_of(batch / 12 + 1), StorageMaintenanceKind::Compaction};
    }
    if (batch % 16 == 15) maintenance = StorageMaintenanceRequest{std::nullopt, StorageMaintenanceKind::Checkpoint};
    if (maintenance) {
      auto ran = runtime.maintenance(*maintenance);
      if (!ran) return failed(std::string(name(maintenance->kind)) + ": " + ran.error().to_string());
    }
    if (batch % 20 == 7) {
      // A re-created branch takes the next generation.
      auto scratch = runtime.branch({batch / 20 + 1, StorageBranchAction::create(), scratch_branch()});
      if (!scratch) return failed("scratch: " + scratch.error().to_string());
    } else if (batch % 20 == 13) {
      auto removed = runtime.branch({std::nullopt, StorageBranchAction::remove(), scratch_branch()});
      if (!removed) return failed("scratch delete: " + removed.error().to_string());
    }
  }
  return acked;
}

// The checks of one reopened database against what was acknowledged.
void check_reopened(const StorageRuntime& runtime, const Acknowledged& acked) {
  if (acked.second) {
    EXPECT_TRUE(branch_exists(runtime, second_branch())) << "acknowledged branch lost";
  }
  if (acked.fork) {
    EXPECT_TRUE(branch_exists(runtime, fork_branch())) << "acknowledged fork lost";
  }
  std::vector<bool> is_acked(kBatches, false);
  for (const uint64_t batch : acked.batches) is_acked[batch] = true;
  std::optional<uint64_t> newest_on[kBranches];
  for (uint64_t batch = 0; batch < kBatches; ++batch) {
    int present = 0;
    for (int part = 0; part < kKeysPerBatch; ++part) {
      const auto value = read_back(runtime, branch_of(batch), batch_key(batch, part));
      if (!value) continue;
      EXPECT_EQ(*value, batch_value(batch, part, kValueFiller)) << "batch " << batch;
      ++present;
    }
    EXPECT_TRUE(present == 0 || present == kKeysPerBatch) << "batch " << batch << " is there in part";
    if (is_acked[batch]) {
      EXPECT_EQ(present, kKeysPerBatch) << "acknowledged batch " << batch << " lost";
    }
    if (present > 0) newest_on[batch % kBranches] = batch;
  }
  for (size_t b = 0; b < kBranches; ++b) {
    if (newest_on[b]) {
      EXPECT_EQ(read_back(runtime, branch_of(b), kCounterKey), std::to_string(*newest_on[b])) << "branch " << b;
    }
  }
}

TEST(PowerLossTortureTest, EveryAcknowledgedCommitSurvivesPowerLossAtSeededPoints) {
  // The uncut run: the workload itself must pass, and its length bounds the cuts.
  const auto whole = std::make_shared<PowerLossBackend>();
  whole->keep_states_after_publishing("manifest/current");
  const Acknowledged full = run_workload(whole);
  ASSERT_FALSE(full.unexpected_failure.has_value()) << *full.unexpected_failure;
  ASSERT_EQ(full.batches.size(), kBatches - 1);
  // Every database manifest the runtime published is one its own strict
  // recovery accepts, as a kill -9 right after the publish leaves it.
  const auto published = whole->states_after_publishing();
  ASSERT_FALSE(published.empty());
  for (size_t index = 0; index < published.size(); ++index) {
    SCOPED_TRACE("state right after publish " + std::to_string(index + 1) + " of " +
                 std::to_string(published.size()) + " of manifest/current");
    auto reopened = open_on(published[index]);
    ASSERT_TRUE(reopened.has_value()) << "strict open refused: " << reopened.error().to_string();
    check_reopened(reopened->runtime, Acknowledged{});
    if (HasFailure()) return;
  }
  // Flushes and compactions left tables behind, or the cuts would miss them.
  const std::array<std::string_view, 1> tables_family{"tables"};
  const auto tables = whole->list_prefix(object_prefix(tables_family).value());
  ASSERT_TRUE(tables.has_value());
  const auto manifests = std::count_if(tables->begin(), tables->end(),
                                       [](const ObjectName& name) { return name.view().ends_with("/manifest"); });
  ASSERT_EQ(manifests, static_cast<ptrdiff_t>(kBranches));
  ASSERT_GT(tables->size(), kBranches);
  const uint64_t operations = whole->operations();
  ASSERT_GT(operations, 0u);

  const uint64_t points = env_or("MORVEX_POWER_LOSS_POINTS", 24);
  const uint64_t seed = env_or("MORVEX_POWER_LOSS_SEED", static_cast<uint64_t>(std::random_device{}()));
  SCOPED_TRACE("MORVEX_POWER_LOSS_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  uint64_t acknowledged_total = 0;
  for (uint64_t point = 0; point < points; ++point) {
    const uint64_t cut = rng() % operations;
    SCOPED_TRACE("power lost at operation " + std::to_string(cut) + " of " + std::to_string(operations));
    const auto backend = std::make_shared<PowerLossBackend>(cut);
    const Acknowledged acked = run_workload(backend);
    ASSERT_FALSE(acked.unexpected_failure.has_value()) << *acked.unexpected_failure;
    ASSERT_TRUE(backend->powered_off());
    acknowledged_total += acked.batches.size();

    auto reopened = open_on(backend->surviving());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    check_reopened(reopened->runtime, acked);
    if (HasFailure()) return;
  }
  std::printf("power loss: %llu points over %llu operations, %llu acknowledged commits, all found after reopening\n",
              static_cast<unsigned long long>(points), static_cast<unsigned long long>(operations),
              static_cast<unsigned long long>(acknowledged_total));
}

}  // namespace power_loss_torture_test
}  // namespace morvex::storage::api
