// Crash points of a young database's life. One run of a durable workload
// with real background threads (`always` commits on the seeded branch, a
// created branch and a fork; small WAL segments and WAL growth limits small
// enough that checkpoints and WAL truncation run; a small memory budget; a
// flush, compaction, checkpoint, WAL-growth or retention request now and then)
// goes over a RecordingBackend. Then, for each recorded mutating operation,
// the directory a kill -9 right after it leaves, and the one a power loss
// leaves, is opened strictly: the open must succeed, every commit
// acknowledged by then must be there whole, and the commits present must be
// a prefix of the commit order, none in part. Every state right after a
// publish of the database manifest is among them, so a manifest the runtime
// publishes that its own recovery refuses is caught at the publish.
//
// MORVEX_CRASH_POINT_SEEDS sets how many seeds run (a few fixed ones by
// default, so the suite stays fast and repeatable); MORVEX_CRASH_POINT_SEED
// sets the first one; scripts/crash-point-soak runs many from a random one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/recording_backend.h"
#include "fixtures/torture_reads.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace crash_point_torture_test {

using morvex::testing::RecordingBackend;
using Crash = RecordingBackend::Crash;
using OperationKind = RecordingBackend::OperationKind;

using namespace torture_workload;
using namespace torture_reads;
constexpr uint64_t kBatches = 90;
constexpr std::string_view kDatabaseManifest = "manifest/current";

// The settings of a young database scaled down for a test, drawn per seed:
// a few kilobytes of WAL per segment, WAL growth limits that start a
// checkpoint every few dozen commits, flushes from a small budget, two
// background workers on threads.
StorageOpenOptions young_options(std::mt19937_64& rng) {
  StorageOpenOptions options = testing::valid_options(StorageOpenMode::DurableLocalAlways);
  options.background_mode = StorageBackgroundMode::Threaded;
  options.background_worker_count = 2;
  options.memory_budget_bytes = (uint64_t{1} << 20) * (1 + rng() % 2);
  options.wal_segment_size = uint64_t{4096} << (rng() % 3);
  options.wal_growth = StorageWalGrowthOption::limits((16 + rng() % 48) * 1024, 3 + rng() % 6, 12 + rng() % 36);
  return options;
}

ApiResult<StorageOpened> open_on(const std::shared_ptr<RecordingBackend>& backend, const StorageOpenOptions& options) {
  return open_durable_over_backend(backend::BackendHandle::shared(backend), options);
}

// A commit of the run: its batch, the version it got, and how many backend
// operations had been made when `commit()` returned.
struct AcknowledgedCommit {
  uint64_t batch = 0;
  uint64_t version = 0;
  uint64_t acknowledged_at = 0;
};

struct RecordedRun {
  StorageOpenOptions options;
  std::vector<AcknowledgedCommit> commits;
  // Per batch: the branch it went to (0 seeded, 1 created, 2 fork) and its value filler.
  std::vector<size_t> branch;
  std::vector<size_t> filler;
  uint64_t second_at = 0;
  uint64_t fork_at = 0;
};

ApiResult<CommitSummary> commit_batch(StorageRuntime& runtime, uint64_t batch, const core::BranchId& branch,
                                      size_t filler) {
  std::vector<commit::CommitMutation> mutations = batch_mutations(batch, filler);
  commit::CommitOptions options;
  options.durability = commit::CommitDurabilityRequest::Always;
  MORVEX_ASSIGN_OR_RETURN(auto created, commit::CommitRequest::create(branch, std::move(mutations), options));
  return runtime.commit(created);
}

// Now and then one maintenance request of a seeded kind, on a branch that
// exists by then.
std::optional<StorageMaintenanceRequest> maintenance_after(uint64_t batch, std::mt19937_64& rng) {
  if (rng() % 3 != 0) return std::nullopt;
  const core::BranchId branch = branch_of(rng() % (batch < 2 ? 2 : kBranches));
  return drawn_maintenance(branch, rng);
}

// The branch of each batch: round robin over the branches that exist, the
// seeded branch left out of the first batches in some runs (a young database
// whose first flushes are of other branches only).
size_t branch_for(uint64_t batch, uint64_t seeded_from, bool forked) {
  std::vector<size_t> open = {1};
  if (forked) open.push_back(2);
  if (batch >= seeded_from) open.push_back(0);
  return open[batch % open.size()];
}

// Whether a maintenance request was turned away for want of room (a full
// queue, storage pressure): nothing was promised, the run goes on.
bool turned_away(const StorageApiError& error) {
  return error.kind() == StorageApiError::Kind::ResourceExhausted ||
         error.kind() == StorageApiError::Kind::StoragePressure ||
         error.kind() == StorageApiError::Kind::MaintenanceRejected;
}

// The whole run; every step must succeed, as nothing fails on this backend.
void run_workload(const std::shared_ptr<RecordingBackend>& backend, uint64_t seed, RecordedRun& run) {
  std::mt19937_64 rng(seed);
  run.options = young_options(rng);
  auto opened = open_on(backend, run.options);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  auto created = runtime.branch({std::nullopt, StorageBranchAction::create(), second_branch()});
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  run.second_at = backend->operations();
  const uint64_t seeded_from = std::array<uint64_t, 3>{0, 20, 60}[rng() % 3];
  const uint64_t first_flush_at = 2 + rng() % 10;
  for (uint64_t batch = 0; batch < kBatches; ++batch) {
    if (batch == 2) {
      auto forked = runtime.branch({std::nullopt, StorageBranchAction::fork(seed_branch()), fork_branch()});
      ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
      run.fork_at = backend->operations();
    }
    run.branch.push_back(branch_for(batch, seeded_from, batch >= 2));
    run.filler.push_back(100 + rng() % 400);
    auto committed = commit_batch(runtime, batch, branch_of(run.branch.back()), run.filler.back());
    ASSERT_TRUE(committed.has_value()) << "commit " << batch << ": " << committed.error().to_string();
    run.commits.push_back({batch, committed->version.get(), backend->operations()});
    // The first flush comes early, of the created branch, as a young
    // database's first explicit flush often does.
    std::optional<StorageMaintenanceRequest> maintenance = maintenance_after(batch, rng);
    if (batch == first_flush_at) maintenance = StorageMaintenanceRequest{second_branch(), StorageMaintenanceKind::Flush};
    if (maintenance) {
      auto ran = runtime.maintenance(*maintenance);
      ASSERT_TRUE(ran.has_value() || turned_away(ran.error()))
          << name(maintenance->kind) << ": " << ran.error().to_string();
    }
  }
  auto closed = runtime.close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
}

// The run must have reached each step of a young database's life, or the
// crash points would miss the states between them.
void expect_life_reached(const RecordingBackend& backend) {
  uint64_t flushed_tables = 0;
  uint64_t wal_deletes = 0;
  std::vector<std::string> checkpoints;
  for (uint64_t index = 0; index < backend.operations(); ++index) {
    const auto operation = backend.operation(index);
    // A fork publishes a table of its own; a flush's tables say so in their names.
    if (operation.kind == OperationKind::Publish && operation.object.starts_with("tables/") &&
        operation.object.find("flush") != std::string::npos) {
      ++flushed_tables;
    }
    if (operation.kind == OperationKind::Delete && operation.object.starts_with("wal/")) ++wal_deletes;
    if (operation.kind == OperationKind::Publish && operation.object.starts_with("snapshots/") &&
        std::find(checkpoints.begin(), checkpoints.end(), operation.object) == checkpoints.end()) {
      checkpoints.push_back(operation.object);
    }
  }
  EXPECT_GT(flushed_tables, 0u) << "no flush published a table";
  EXPECT_GE(checkpoints.size(), 2u) << "fewer than two checkpoints";
  EXPECT_GT(wal_deletes, 0u) << "no WAL segment was truncated";
}

// What one strict open of a state found: its refusal, or what it holds.
struct Observed {
  std::optional<std::string> refusal;
  bool second = false;
  bool fork = false;
  // Per commit of the run, how many of its keys are there.
  std::vector<int> present;
  // What is wrong whatever was acknowledged: wrong values, counters.
  std::string faults;
};

Observed observe(const RecordingBackend::View& state, const RecordedRun& run) {
  Observed observed;
  auto reopened = open_on(RecordingBackend::holding(state), run.options);
  if (!reopened) {
    observed.refusal = "strict open refused: " + reopened.error().to_string();
    return observed;
  }
  const StorageRuntime& runtime = reopened->runtime;
  observed.second = branch_exists(runtime, second_branch());
  observed.fork = branch_exists(runtime, fork_branch());
  std::optional<uint64_t> newest_on[kBranches];
  for (const AcknowledgedCommit& commit : run.commits) {
    int present = 0;
    for (int part = 0; part < kKeysPerBatch; ++part) {
      const auto value = read_back(runtime, branch_of(run.branch[commit.batch]), batch_key(commit.batch, part));
      if (!value) continue;
      if (*value != batch_value(commit.batch, part, run.filler[commit.batch])) {
        observed.faults += " batch " + std::to_string(commit.batch) + " has a wrong value;";
      }
      ++present;
    }
    observed.present.push_back(present);
    if (present > 0) newest_on[run.branch[commit.batch]] = commit.batch;
  }
  for (size_t b = 0; b < kBranches; ++b) {
    if (!newest_on[b]) continue;
    const auto counter = read_back(runtime, branch_of(b), kCounterKey);
    if (counter != std::to_string(*newest_on[b])) {
      observed.faults += " branch " + std::to_string(b) + " counter " + counter.value_or("(none)") +
                         ", newest batch " + std::to_string(*newest_on[b]) + ";";
    }
  }
  auto closed = reopened->runtime.close();
  if (!closed) observed.faults += " close failed: " + closed.error().to_string() + ";";
  return observed;
}

// What is wrong with an observed state once `done` operations were made;
// empty when nothing is.
std::string judge(const Observed& observed, const RecordedRun& run, uint64_t done) {
  if (observed.refusal) return *observed.refusal;
  std::string faults = observed.faults;
  if (run.second_at <= done && !observed.second) faults += " acknowledged branch lost;";
  if (run.fork_at <= done && !observed.fork) faults += " acknowledged fork lost;";
  std::optional<uint64_t> first_missing;
  for (size_t index = 0; index < run.commits.size(); ++index) {
    const AcknowledgedCommit& commit = run.commits[index];
    const int present = observed.present[index];
    const std::string which = " commit " + std::to_string(commit.version) + " (batch " +
                              std::to_string(commit.batch) + ", acknowledged after operation " +
                              std::to_string(commit.acknowledged_at) + ")";
    if (present != 0 && present != kKeysPerBatch) faults += which + " is there in part;";
    if (present == 0) {
      if (commit.acknowledged_at <= done) faults += which + " acknowledged but lost;";
      if (!first_missing) first_missing = commit.version;
    } else if (first_missing) {
      faults += which + " is there but commit " + std::to_string(*first_missing) + " before it is not;";
    }
  }
  return faults;
}

struct Refusal {
  uint64_t point = 0;
  std::string text;
};

// For each recorded operation, opens strictly the state each kind of crash
// right after it leaves and judges it; returns what went wrong per kind, in
// order of the points. A state equal to one just opened (the same kind's at
// the point before, or the kill's at this point) is judged from that open.
struct CrashPointOutcome {
  std::vector<Refusal> refusals[2];
  uint64_t opened = 0;
};

CrashPointOutcome check_crash_points(const RecordingBackend& recorded, const RecordedRun& run) {
  CrashPointOutcome outcome;
  std::shared_ptr<const RecordingBackend::View> previous[2];
  std::shared_ptr<const Observed> observed[2];
  for (uint64_t point = 0; point < recorded.operations(); ++point) {
    const uint64_t done = point + 1;
    const auto operation = recorded.operation(point);
    for (const Crash crash : {Crash::Kill, Crash::PowerLoss}) {
      const size_t slot = crash == Crash::Kill ? 0 : 1;
      const auto state = recorded.state(done, crash);
      if (!previous[slot] || !(*previous[slot] == *state)) {
        if (slot == 1 && *state == *previous[0]) {
          observed[1] = observed[0];
        } else {
          observed[slot] = std::make_shared<const Observed>(observe(*state, run));
          ++outcome.opened;
        }
        previous[slot] = state;
      }
      const std::string faults = judge(*observed[slot], run, done);
      if (faults.empty()) continue;
      outcome.refusals[slot].push_back(
          {point, std::string(RecordingBackend::name(crash)) + " after operation " + std::to_string(point) +
                      " of " + std::to_string(recorded.operations()) + " (" +
                      std::string(RecordingBackend::name(operation.kind)) + " " + operation.object + ", " +
                      std::to_string(state->size()) + " objects): " + faults});
    }
  }
  return outcome;
}

// The failure message: how many points failed, the first few of them, and
// each refused state right after a manifest publish.
std::string describe(const std::vector<Refusal>& refusals, const RecordingBackend& recorded) {
  std::string text = std::to_string(refusals.size()) + " crash points failed; the first:\n";
  for (size_t i = 0; i < refusals.size() && i < 3; ++i) text += "  " + refusals[i].text + "\n";
  size_t manifests = 0;
  for (const Refusal& refusal : refusals) {
    const auto operation = recorded.operation(refusal.point);
    if (operation.kind != OperationKind::Publish || operation.object != kDatabaseManifest) continue;
    if (++manifests <= 3) text += "  published manifest refused: " + refusal.text + "\n";
  }
  text += "  " + std::to_string(manifests) + " of them right after publishing " + std::string(kDatabaseManifest);
  return text;
}

TEST(CrashPointTortureTest, EveryCrashPointOfAYoungDatabaseOpensStrictlyWithItsAcknowledgedCommits) {
  // Seeds run consecutively from the first; the default three are fixed so
  // that every suite run draws the same settings and workloads (threads still
  // vary the order of the background work).
  const uint64_t seeds = env_or("MORVEX_CRASH_POINT_SEEDS", 3);
  const uint64_t first_seed = env_or("MORVEX_CRASH_POINT_SEED", 205);
  // Every seed runs, so a soak reports how many failed.
  uint64_t failed_seeds = 0;
  for (uint64_t seed = first_seed; seed < first_seed + seeds; ++seed) {
    SCOPED_TRACE("MORVEX_CRASH_POINT_SEED=" + std::to_string(seed));
    const auto started = std::chrono::steady_clock::now();
    const auto recorded = std::make_shared<RecordingBackend>();
    RecordedRun run;
    run_workload(recorded, seed, run);
    if (HasFatalFailure()) return;
    expect_life_reached(*recorded);
    uint64_t publishes = 0;
    for (uint64_t index = 0; index < recorded->operations(); ++index) {
      const auto operation = recorded->operation(index);
      if (operation.kind == OperationKind::Publish && operation.object == kDatabaseManifest) ++publishes;
    }
    ASSERT_GT(publishes, 0u);

    const CrashPointOutcome outcome = check_crash_points(*recorded, run);
    if (!outcome.refusals[0].empty() || !outcome.refusals[1].empty()) ++failed_seeds;
    for (const Crash crash : {Crash::Kill, Crash::PowerLoss}) {
      const auto& refusals = outcome.refusals[crash == Crash::Kill ? 0 : 1];
      EXPECT_TRUE(refusals.empty()) << "seed " << seed << ", " << RecordingBackend::name(crash) << ": "
                                    << describe(refusals, *recorded);
      std::printf("crash points, seed %llu, %s: %llu operations, %zu failed\n", static_cast<unsigned long long>(seed),
                  std::string(RecordingBackend::name(crash)).c_str(),
                  static_cast<unsigned long long>(recorded->operations()), refusals.size());
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("crash points, seed %llu: %zu commits, %llu manifest publishes, %llu states opened, %lld ms\n",
                static_cast<unsigned long long>(seed), run.commits.size(),
                static_cast<unsigned long long>(publishes), static_cast<unsigned long long>(outcome.opened),
                static_cast<long long>(seconds));
    std::fflush(stdout);
  }
  std::printf("crash points: %llu of %llu seeds failed\n", static_cast<unsigned long long>(failed_seeds),
              static_cast<unsigned long long>(seeds));
}

}  // namespace crash_point_torture_test
}  // namespace morvex::storage::api
