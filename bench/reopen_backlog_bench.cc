// reopen_backlog: what a level-0 backlog left by a crash costs the first
// commits after the reopen. Each round builds a fresh directory whose seeded
// branch holds F flushed level-0 tables that no compaction ever merged (a run
// killed before its compactions), drops the runtime without a close, reopens
// with background workers and commits C single-row durable batches at once,
// timing each. It then waits (at most 30 s) for the backlog to fall below the
// compaction trigger and reports how long that took.
//
//   reopen_backlog --dir PATH [--flushes F] [--rows-per-flush R] [--value-bytes V]
//                  [--commits C] [--rounds N]
//
// Output: per round the open time, the level-0 count at open, the first
// commit's time, the mean and worst of the C commits, and the drain time; then
// the same over all rounds. Exits 1 on a failed open, commit or read.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/durable/runtime.h"

namespace {

using namespace morvex;
using namespace morvex::storage;
using storage::api::StorageRuntime;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kSpace = 0x20;
// The level-0 count at which a compaction of level 0 is called for.
constexpr size_t kLevelZeroTrigger = 4;
// The backlog is written in commits of this many rows; only the timed
// commits after the reopen are single rows.
constexpr uint64_t kBuildRowsPerCommit = 50;

struct Args {
  std::string dir;
  uint64_t flushes = 24;
  uint64_t rows_per_flush = 200;
  uint64_t value_bytes = 400;
  uint64_t commits = 50;
  uint64_t rounds = 5;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "reopen_backlog: %s\n", message);
  std::fprintf(stderr,
               "usage: reopen_backlog --dir PATH [--flushes F] [--rows-per-flush R] [--value-bytes V] "
               "[--commits C] [--rounds N]\n");
  std::exit(2);
}

Args parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage("missing value");
    const char* value = argv[++i];
    if (flag == "--dir") {
      args.dir = value;
      continue;
    }
    const uint64_t number = std::strtoull(value, nullptr, 10);
    if (flag == "--flushes") {
      args.flushes = number;
    } else if (flag == "--rows-per-flush") {
      args.rows_per_flush = number;
    } else if (flag == "--value-bytes") {
      args.value_bytes = number;
    } else if (flag == "--commits") {
      args.commits = number;
    } else if (flag == "--rounds") {
      args.rounds = number;
    } else {
      usage("unknown flag");
    }
  }
  if (args.dir.empty()) usage("--dir is required");
  return args;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "reopen_backlog: %s\n", what.c_str());
  std::exit(1);
}

// The crash torture's settings: a small memory budget, a WAL cut into small
// segments with tight growth limits.
api::StorageOpenOptions options(api::StorageBackgroundMode mode) {
  api::StorageOpenOptions o;
  o.mode = api::StorageOpenMode::DurableLocalAlways;
  o.memory_budget_bytes = uint64_t{8} << 20;
  o.wal_segment_size = 64 * 1024;
  o.wal_growth = api::StorageWalGrowthOption::limits(256 * 1024, 4, 200);
  o.background_mode = mode;
  o.background_worker_count = 2;
  o.background_scheduler_queue_depth = 64;
  o.background_max_tasks_per_wake = 8;
  o.background_max_runtime_per_wake = core::Duration::from_millis(20);
  return o;
}

core::BranchId seeded() { return lifecycle::StorageSeededBranch::default_branch_id(); }

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string key_of(uint64_t i) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "k%010llu", static_cast<unsigned long long>(i));
  return buf;
}

// Rows first .. first + count - 1 in one durable commit.
void commit_rows(StorageRuntime& runtime, uint64_t first, uint64_t count, uint64_t value_bytes) {
  api::commit::CommitOptions commit_options;
  commit_options.durability = api::commit::CommitDurabilityRequest::Always;
  std::vector<api::commit::CommitMutation> mutations;
  for (uint64_t i = first; i < first + count; ++i) {
    mutations.push_back(api::commit::CommitPut{StorageSpaceId(kSpace), bytes_of(key_of(i)),
                                               std::vector<uint8_t>(value_bytes, static_cast<uint8_t>('a' + i % 26)),
                                               std::nullopt});
  }
  auto batch = api::commit::CommitRequest::create(seeded(), std::move(mutations), commit_options);
  if (!batch) fail("batch refused");
  auto committed = runtime.commit(*batch);
  if (!committed) fail("commit failed: " + committed.error().to_string());
}

size_t level_zero_tables(const StorageRuntime& runtime) {
  const api::DurableRuntimeSlot* slot = runtime.state().durable_slot();
  if (slot == nullptr) fail("not a durable runtime");
  std::lock_guard lock(slot->runtime()->mutex);
  auto state = slot->runtime()->runtime.branch_catalog().branch_state(seeded());
  if (!state || (*state)->levels().empty()) return 0;
  return (*state)->levels()[0].size();
}

// A flush whose compaction never runs: what a run killed before it leaves.
void flush_without_follow_up(const StorageRuntime& runtime) {
  const api::DurableRuntimeSlot* slot = runtime.state().durable_slot();
  auto request = api::flush_request_for_boundary(seeded());
  if (!request) fail("no flush request");
  std::lock_guard lock(slot->runtime()->mutex);
  auto& durable = slot->runtime()->runtime;
  if (!durable.explicit_maintenance().rotate_active_for_flush(seeded())) fail("rotation failed");
  if (!durable.explicit_maintenance().flush_frozen(*request)) fail("flush failed");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Round {
  double open_ms = 0;
  size_t level_zero = 0;
  std::vector<double> commit_ms;
  double drain_ms = 0;
};

Round run_round(const Args& args, const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  uint64_t next = 0;
  {
    auto opened = api::open_durable_local_owned_with_options(dir.string(), options(api::StorageBackgroundMode::Queued));
    if (!opened) fail("build open failed: " + opened.error().to_string());
    for (uint64_t f = 0; f < args.flushes; ++f) {
      for (uint64_t r = 0; r < args.rows_per_flush; r += kBuildRowsPerCommit) {
        const uint64_t count = std::min(kBuildRowsPerCommit, args.rows_per_flush - r);
        commit_rows(opened->runtime, next, count, args.value_bytes);
        next += count;
      }
      flush_without_follow_up(opened->runtime);
    }
    // Dropped without a close, as a crash leaves it.
  }
  Round round;
  const auto open_started = Clock::now();
  auto reopened = api::open_durable_local_owned_with_options(dir.string(), options(api::StorageBackgroundMode::Threaded));
  round.open_ms = ms_since(open_started);
  if (!reopened) fail("reopen failed: " + reopened.error().to_string());
  StorageRuntime& runtime = reopened->runtime;
  round.level_zero = level_zero_tables(runtime);
  const auto drain_started = Clock::now();
  for (uint64_t c = 0; c < args.commits; ++c) {
    const auto started = Clock::now();
    commit_rows(runtime, next++, 1, args.value_bytes);
    round.commit_ms.push_back(ms_since(started));
  }
  const auto patience = drain_started + std::chrono::seconds(30);
  while (level_zero_tables(runtime) >= kLevelZeroTrigger && Clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  round.drain_ms = ms_since(drain_started);
  auto read = runtime.read_point(api::PointReadRequest{std::nullopt, {kSpace}, bytes_of(key_of(0)), seeded()});
  if (!read || !*read) fail("the first row is gone");
  return round;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  std::printf("reopen_backlog: %llu rounds; %llu level-0 tables of %llu rows (%llu-byte values) left at the crash; "
              "%llu single-row durable commits timed after each reopen\n",
              static_cast<unsigned long long>(args.rounds), static_cast<unsigned long long>(args.flushes),
              static_cast<unsigned long long>(args.rows_per_flush), static_cast<unsigned long long>(args.value_bytes),
              static_cast<unsigned long long>(args.commits));
  std::vector<double> opens, firsts, all, drains;
  for (uint64_t r = 0; r < args.rounds; ++r) {
    const Round round = run_round(args, std::filesystem::path(args.dir) / ("round-" + std::to_string(r)));
    const double worst = round.commit_ms.empty() ? 0 : *std::max_element(round.commit_ms.begin(), round.commit_ms.end());
    std::printf("round %llu: open %.1f ms, level 0 at open %zu, first commit %.2f ms, commits mean %.2f ms worst "
                "%.2f ms (%.0f commits/s), backlog below trigger after %.1f ms\n",
                static_cast<unsigned long long>(r), round.open_ms, round.level_zero,
                round.commit_ms.empty() ? 0 : round.commit_ms.front(), mean(round.commit_ms), worst,
                mean(round.commit_ms) > 0 ? 1000.0 / mean(round.commit_ms) : 0.0, round.drain_ms);
    opens.push_back(round.open_ms);
    if (!round.commit_ms.empty()) firsts.push_back(round.commit_ms.front());
    all.insert(all.end(), round.commit_ms.begin(), round.commit_ms.end());
    drains.push_back(round.drain_ms);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(args.dir) / ("round-" + std::to_string(r)), ignored);
  }
  auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  std::printf("all: open mean %.1f ms; first commit mean %.2f ms worst %.2f ms; all commits mean %.2f ms worst "
              "%.2f ms; backlog drained mean %.1f ms worst %.1f ms\n",
              mean(opens), mean(firsts), worst(firsts), mean(all), worst(all), mean(drains), worst(drains));
  return 0;
}
