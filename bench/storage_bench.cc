// storage_bench: end-to-end throughput of the storage API, one workload per
// run, in the style of the classic key-value store benchmarks. Keys are 16
// bytes (the zero-padded decimal of the key index), values 100 bytes; each
// write is its own commit.
//
//   storage_bench --workload NAME [--num N] [--dir PATH] [--threads T] [--budget-mb M]
//                 [--settings shipped|light] [--values dbbench|letters] [--settle idle|full]
//                 [--preheat automatic|disabled] [--background threaded|inline] [--compress on|off]
//                 [--filled yes|no] [--data-block-bytes B]
//
// Workloads (N defaults in brackets):
//   fillseq     N keys in ascending order [1,000,000]
//   fillrandom  N keys in random order [1,000,000]
//   fillbatch   N keys in ascending order, 1,000 puts per commit [1,000,000]
//   fillsync    N writes, each durable before the next [10,000]
//   fillsync8   N durable writes spread over T threads (default 8) [80,000]
//   readrandom  N random point reads after a fillrandom of N keys [1,000,000]
//   seekrandom  N/10 seeks, each reading the next 10 rows, after a fillrandom of N keys
//   scanall     one full scan after a fillrandom of N keys
//
// By default the database is the one users run: the background and
// compression settings the engine ships with, the memory budget it derives
// from the host unless --budget-mb names one, and values as LevelDB's
// db_bench writes them (half compressible). `--settings light` restores the
// lighter background of earlier comparisons, compression off and a 4 GiB
// budget; `--values letters` writes the earlier random letters; --compress
// overrides either choice.
//
// Every run settles after its fill, untimed: the memtables are flushed and,
// with `--settle idle` (the default), the run waits until the background has
// nothing left to do (no frozen memtable; when durable no level calling for a
// compaction and the WAL released; and the tables and files unchanged over
// three polls 50 ms apart), which is the wait bench/leveldb_bench makes for
// LevelDB. `--settle full` instead compacts to a fixed point through
// explicit maintenance and sweeps the tables the compactions left unreachable
// into quarantine. The read workloads read after that settle. A line
// `# settle_s S disk_bytes B` states how long the settle took and the bytes
// the directory then holds.
// `--filled yes` (read workloads, with --dir) skips the fill: the directory holds
// what an earlier run of a read workload with the same --num left, so a
// profile or a before/after pair reads one settled shape.
// `--data-block-bytes B` sets the size the tables' data blocks are cut at
// (the engine's own default when absent; it refuses a size out of its range):
// a block is what a point read that misses the cache decompresses whole, so
// this tells how much of a read's cost is that block's decode. Pass the same
// size with `--filled yes` as the run that filled the directory.
// Without --dir the database is in memory; with --dir it is a durable
// directory (writes go through the WAL; fillsync and fillsync8 open it with
// every commit durable, the others without a sync per write). Only the
// workload's own phase is timed. Prints `NAME ops_per_sec X peak_rss_mb Y`
// at the end of the run (the peak covers the settle too).
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/branch/branch_read_view.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"

namespace {

using namespace morvex;
using namespace morvex::storage;
using storage::api::StorageRuntime;

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;
constexpr uint8_t kSpace = 0x20;
// Puts per commit of fillbatch, as in LevelDB's db_bench.
constexpr uint64_t kBatchPuts = 1'000;

enum class Settings : uint8_t { Shipped, Light };
enum class Values : uint8_t { DbBench, Letters };
enum class Settle : uint8_t { Idle, Full };

struct Args : bench::BenchArgs {
  uint64_t threads = 8;
  Settings settings = Settings::Shipped;
  Values values = Values::DbBench;
  Settle settle = Settle::Idle;
  // Knobs to take a durable figure apart: cache preheat after open and flush,
  // and whether maintenance runs on background workers at all.
  lifecycle::CachePreheatPolicy preheat = lifecycle::CachePreheatPolicy::Automatic;
  api::StorageBackgroundMode background = api::StorageBackgroundMode::Threaded;
  // zstd data blocks in the tables flushes and compactions write; unset
  // follows --settings.
  std::optional<bool> compress;
  // Read workloads over the database an earlier run left in --dir.
  bool filled = false;
  std::optional<uint32_t> data_block_bytes;
};

constexpr bench::BenchUsage kUsage{
    "storage_bench",
    "storage_bench --workload fillseq|fillrandom|fillbatch|fillsync|fillsync8|readrandom|seekrandom|scanall [--num N] "
    "[--dir PATH] [--threads T] [--budget-mb M] [--settings shipped|light] [--values dbbench|letters] "
    "[--settle idle|full] [--preheat automatic|disabled] [--background threaded|inline] [--compress on|off] [--filled yes|no] "
    "[--data-block-bytes B]"};

Args parse(int argc, char** argv) {
  Args args;
  bench::parse_bench_args(kUsage, argc, argv, args, [&](std::string_view flag, const char* value) {
    if (flag == "--threads") {
      args.threads = std::max<uint64_t>(1, bench::parse_count(kUsage, value));
    } else if (flag == "--preheat") {
      const std::string_view v = value;
      if (v != "automatic" && v != "disabled") kUsage.refuse("--preheat takes automatic or disabled");
      args.preheat =
          v == "automatic" ? lifecycle::CachePreheatPolicy::Automatic : lifecycle::CachePreheatPolicy::Disabled;
    } else if (flag == "--background") {
      const std::string_view v = value;
      if (v == "threaded") {
        args.background = api::StorageBackgroundMode::Threaded;
      } else if (v == "inline") {
        args.background = api::StorageBackgroundMode::Inline;
      } else {
        kUsage.refuse("--background takes threaded or inline");
      }
    } else if (flag == "--settings") {
      const std::string_view v = value;
      if (v != "shipped" && v != "light") kUsage.refuse("--settings takes shipped or light");
      args.settings = v == "shipped" ? Settings::Shipped : Settings::Light;
    } else if (flag == "--values") {
      const std::string_view v = value;
      if (v != "dbbench" && v != "letters") kUsage.refuse("--values takes dbbench or letters");
      args.values = v == "dbbench" ? Values::DbBench : Values::Letters;
    } else if (flag == "--settle") {
      const std::string_view v = value;
      if (v != "idle" && v != "full") kUsage.refuse("--settle takes idle or full");
      args.settle = v == "idle" ? Settle::Idle : Settle::Full;
    } else if (flag == "--compress") {
      const std::string_view v = value;
      if (v != "on" && v != "off") kUsage.refuse("--compress takes on or off");
      args.compress = v == "on";
    } else if (flag == "--filled") {
      const std::string_view v = value;
      if (v != "yes" && v != "no") kUsage.refuse("--filled takes yes or no");
      args.filled = v == "yes";
    } else if (flag == "--data-block-bytes") {
      const uint64_t bytes = bench::parse_count(kUsage, value);
      if (bytes > UINT32_MAX) kUsage.refuse("--data-block-bytes is out of range");
      args.data_block_bytes = static_cast<uint32_t>(bytes);
    } else {
      return false;
    }
    return true;
  });
  return args;
}

std::vector<uint8_t> key_of(uint64_t index) { return bench::decimal_key(index); }

Values g_values = Values::DbBench;

// The value of the `write`-th write, whose key has index `index`.
std::vector<uint8_t> value_of(uint64_t write, uint64_t index) {
  if (g_values == Values::Letters) return bench::letter_value(index, kValueBytes);
  static const bench::DbBenchValues pool(kValueBytes);
  const auto bytes = pool.at(write);
  return {bytes.begin(), bytes.end()};
}

StorageRuntime open_runtime(const Args& args, bool durable_every_commit) {
  api::StorageOpenOptions options;
  if (args.settings == Settings::Shipped) {
    // What the engine's persistence bridge opens every database with.
    if (args.budget_given) {
      options.memory_budget_bytes = args.budget_mb << 20;
    } else {
      options.derive_budget_from_host_memory = true;
    }
    options.background_worker_count = 4;
    options.background_scheduler_queue_depth = 4'096;
    options.background_max_tasks_per_wake = 32;
    options.background_max_runtime_per_wake = core::Duration::from_millis(250);
    options.compress_table_blocks = args.compress.value_or(true);
  } else {
    options.memory_budget_bytes = args.budget_mb << 20;
    options.background_worker_count = 2;
    options.background_scheduler_queue_depth = 64;
    options.background_max_tasks_per_wake = 8;
    options.background_max_runtime_per_wake = core::Duration::from_millis(50);
    options.compress_table_blocks = args.compress.value_or(false);
  }
  options.cache_preheat_policy = args.preheat;
  options.data_block_bytes = args.data_block_bytes;
  if (args.dir) {
    options.mode = durable_every_commit ? api::StorageOpenMode::DurableLocalAlways
                                        : api::StorageOpenMode::DurableLocalStandard;
    options.background_mode = args.background;
    auto opened = api::open_durable_local_owned_with_options(*args.dir, options);
    if (!opened) kUsage.fail("durable open", opened.error());
    return std::move(opened->runtime);
  }
  options.mode = api::StorageOpenMode::Cache;
  auto opened = StorageRuntime::open(options);
  if (!opened) kUsage.fail("in-memory open", opened.error());
  return std::move(opened->runtime);
}

// The row's sizes and its last value byte, as bench/leveldb_bench touches
// each row its iterator hands out: a visitor that reads nothing would let a
// lazy row cost less than LevelDB's and flatter the comparison.
uint64_t touch(const api::StorageReadRowRef& row) {
  return row.key.size() + row.value.size() + (row.value.empty() ? 0 : row.value.back());
}

const core::BranchId& branch_id() {
  static const core::BranchId id = [] {
    core::BranchId::Bytes bytes{};
    bytes.fill(0x01);
    return core::BranchId(bytes);
  }();
  return id;
}

void put(StorageRuntime& runtime, uint64_t write, uint64_t index) {
  std::vector<api::commit::CommitMutation> mutations;
  mutations.push_back(
      api::commit::CommitPut{StorageSpaceId(kSpace), key_of(index), value_of(write, index), std::nullopt});
  auto batch = api::commit::CommitRequest::create(branch_id(), std::move(mutations), api::commit::CommitOptions{});
  if (!batch) kUsage.fail("batch", batch.error());
  auto committed = runtime.commit(std::move(*batch));
  if (!committed) kUsage.fail("commit", committed.error());
}

// Puts of the keys order[first, first + count) in one commit.
void put_batch(StorageRuntime& runtime, const std::vector<uint64_t>& order, uint64_t first, uint64_t count) {
  std::vector<api::commit::CommitMutation> mutations;
  mutations.reserve(count);
  for (uint64_t write = first; write < first + count; ++write) {
    mutations.push_back(api::commit::CommitPut{StorageSpaceId(kSpace), key_of(order[write]),
                                               value_of(write, order[write]), std::nullopt});
  }
  auto batch = api::commit::CommitRequest::create(branch_id(), std::move(mutations), api::commit::CommitOptions{});
  if (!batch) kUsage.fail("batch", batch.error());
  auto committed = runtime.commit(std::move(*batch));
  if (!committed) kUsage.fail("commit", committed.error());
}

void fill(StorageRuntime& runtime, const std::vector<uint64_t>& order) {
  for (uint64_t write = 0; write < order.size(); ++write) put(runtime, write, order[write]);
}

// What a compaction drain reports when no level above the last holds a table:
// the background got there first, and asking again changes nothing.
constexpr std::string_view kNothingToCompact = "compaction drain has no candidate tables";

// A flush finding nothing in memory is deferred, and stays so: the background
// flushed the last rows first. A frozen memtable stays in the read view until
// the table holding its rows is installed.
bool memtables_empty(const StorageRuntime& runtime) {
  auto view = runtime.read_view_for_branch(branch_id());
  if (!view) kUsage.fail("settle", view.error());
  return view->frozen().empty() && view->active().len() == 0;
}

// One explicit maintenance request, asked again while it is deferred (a
// background task holding the branch's publish slot defers it).
void maintain_until_done(const StorageRuntime& runtime, api::StorageMaintenanceKind kind) {
  const api::StorageMaintenanceRequest request{branch_id(), kind};
  // A deferral that outlasts a minute is a stuck engine, not a busy one.
  for (int attempt = 0; attempt < 12'000; ++attempt) {
    auto summary = runtime.maintenance(request);
    if (!summary) kUsage.fail("settle", summary.error());
    if (summary->status != lifecycle::MaintenanceOutcomeStatus::Deferred) return;
    if (summary->reason && *summary->reason == kNothingToCompact) return;
    if (kind == api::StorageMaintenanceKind::Flush && memtables_empty(runtime)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kUsage.refuse("settle: maintenance stayed deferred for a minute");
}

// What a table-object sweep reports once no table object is left to move.
constexpr std::string_view kNothingToSweep = "no unreachable table objects";

// Moves the table objects the compactions left unreachable into quarantine,
// batch by batch, until none is left. The engine's background does this after
// every compaction (LevelDB deletes its obsolete files inside the compactions
// its settle waits for); left to the background, it copies tables while the
// reads are timed.
void sweep_until_done(const StorageRuntime& runtime) {
  // The sweep is database-wide: it takes no branch.
  const api::StorageMaintenanceRequest request{std::nullopt, api::StorageMaintenanceKind::Quarantine};
  // Each run moves a batch or is deferred by a background run holding the
  // lane; this many runs is a sweep that never ends, not a long one.
  for (int run = 0; run < 100'000; ++run) {
    auto summary = runtime.maintenance(request);
    if (!summary) kUsage.fail("settle", summary.error());
    if (summary->reason && *summary->reason == kNothingToSweep) return;
    if (summary->status == lifecycle::MaintenanceOutcomeStatus::Failed)
      kUsage.refuse("settle: a table-object sweep failed");
    if (summary->status == lifecycle::MaintenanceOutcomeStatus::Deferred) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  kUsage.refuse("settle: the table-object sweep did not finish");
}

// What the background is working on, as far as a reader can see it: the
// frozen memtables, every level's tables and, when durable, the files of the
// directory with their sizes. Equal shapes over a quiet window mean the
// background has gone idle.
std::string shape_of(const StorageRuntime& runtime, const std::optional<std::string>& dir) {
  auto view = runtime.read_view_for_branch(branch_id());
  if (!view) kUsage.fail("settle", view.error());
  std::string shape = std::to_string(view->frozen().size()) + "|";
  for (const auto& level : view->levels()) {
    for (const auto& table : level) shape += table.identity() + ",";
    shape += "|";
  }
  if (dir) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(*dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code size_error;
      const uint64_t bytes = it->is_regular_file(size_error) ? it->file_size(size_error) : 0;
      shape += it->path().string() + ":" + std::to_string(bytes) + ";";
    }
  }
  return shape;
}

// Whether the branch's levels still call for a compaction by the engine's own
// rule: four or more level-0 tables, or a level between the first and the
// last holding more than three tables or at least its byte target. A
// compaction builds its outputs before anything on disk or in the read view
// changes, so for the seconds a large one takes the shape alone looks idle;
// while its inputs still call for it, the settle is not over.
bool compaction_pending(const StorageRuntime& runtime) {
  auto view = runtime.read_view_for_branch(branch_id());
  if (!view) kUsage.fail("settle", view.error());
  const auto& levels = view->levels();
  if (levels.empty()) return false;
  if (levels[0].size() >= 4) return true;
  std::vector<uint64_t> level_bytes;
  for (const auto& level : levels) {
    uint64_t bytes = 0;
    for (const auto& table : level) bytes += table.facts().byte_count();
    level_bytes.push_back(bytes);
  }
  const std::vector<uint64_t> targets = lifecycle::nonzero_level_targets_from_level_bytes(level_bytes);
  for (size_t i = 1; i + 1 < levels.size() && i < targets.size(); ++i) {
    if (levels[i].size() > 3 || level_bytes[i] >= targets[i]) return true;
  }
  return false;
}

// Whether the WAL still holds records after the settle's flush covered them
// all. Its release (a watermark, then a truncation) changes nothing a reader
// sees and can run for longer than the quiet window, so the shape alone
// looks idle before it; LevelDB drops its old log as the flush that covers it
// finishes, before its own wait can see the engine idle. A settled WAL holds
// at most its open segment's header.
bool wal_release_pending(const std::string& dir) {
  constexpr uint64_t kSettledWalBytes = 4096;
  return bench::bytes_on_disk(dir + "/wal") > kSettledWalBytes;
}

// Waits until the shape has not changed, no memtable is frozen and, when
// durable, no compaction is called for and the WAL is released, over three
// polls 50 ms apart. A WAL still unreleased 30 s after everything else went
// idle is waited for no longer: the settle line's wal_bytes then shows what
// the engine left, and a line says so.
void wait_for_idle(const StorageRuntime& runtime, const std::optional<std::string>& dir) {
  constexpr int kWalOnlyPolls = 600;
  std::string last;
  int quiet = 0;
  int wal_only = 0;
  // Ten minutes of a background that never rests is a stuck engine.
  for (int poll = 0; poll < 12'000 && quiet < 3; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string shape = shape_of(runtime, dir);
    // Only the durable background compacts by that rule; an in-memory
    // database may rest with levels the rule would compact.
    const bool shape_resting = shape == last && shape.starts_with("0|") && !(dir && compaction_pending(runtime));
    const bool wal_pending = shape_resting && dir && wal_release_pending(*dir);
    wal_only = wal_pending ? wal_only + 1 : 0;
    if (wal_only > kWalOnlyPolls) {
      std::printf("# settle: the WAL was still not released 30 s after the background went idle\n");
      return;
    }
    quiet = shape_resting && !wal_pending ? quiet + 1 : 0;
    last = std::move(shape);
  }
  if (quiet < 3) kUsage.refuse("settle: the background did not go idle in ten minutes");
}

// The settled directory by kind: the tables the branch reads (from its read
// view), every table object on disk, the WAL and the quarantine, each a
// top-level folder of the durable layout.
bench::DiskBreakdown disk_breakdown(const StorageRuntime& runtime, const std::string& dir) {
  auto view = runtime.read_view_for_branch(branch_id());
  if (!view) kUsage.fail("settle", view.error());
  const auto everything = [](const std::filesystem::path&) { return true; };
  bench::DiskBreakdown split;
  uint64_t tables = 0;
  uint64_t rows = 0;
  for (const auto& level : view->levels()) {
    for (const auto& table : level) {
      split.live_table_bytes += table.facts().byte_count();
      rows += table.row_count();
      ++tables;
    }
  }
  // Rows per write tell the table bytes a put costs beyond its key and value
  // (the rows a commit adds beside the data row).
  std::printf("# live_tables %" PRIu64 " rows %" PRIu64 " levels", tables, rows);
  for (const auto& level : view->levels()) std::printf(" %zu", level.size());
  std::printf("\n");
  split.table_file_bytes = bench::bytes_on_disk_where(dir + "/tables", everything);
  split.wal_bytes = bench::bytes_on_disk_where(dir + "/wal", everything);
  split.quarantine_bytes = bench::bytes_on_disk_where(dir + "/quarantine", everything);
  return split;
}

// Flushes the fill's memtables, then waits for the background to go idle or,
// with --settle full, compacts until no candidate is left and, when durable,
// sweeps what the compactions left behind. Prints the settle line and
// returns the seconds it took.
double settle(const StorageRuntime& runtime, const Args& args) {
  const auto start = bench::BenchClock::now();
  maintain_until_done(runtime, api::StorageMaintenanceKind::Flush);
  if (args.settle == Settle::Idle) {
    wait_for_idle(runtime, args.dir);
  } else {
    maintain_until_done(runtime, api::StorageMaintenanceKind::Compaction);
    if (args.dir) sweep_until_done(runtime);
  }
  const double seconds = bench::seconds_since(start);
  if (!args.dir) {
    bench::report_settle(seconds, 0);
    return seconds;
  }
  bench::report_settle(seconds, bench::bytes_on_disk(*args.dir), disk_breakdown(runtime, *args.dir));
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  g_values = args.values;
  const std::string& name = args.workload;
  const char* where = bench::place_of(args);

  if (name == "fillseq" || name == "fillrandom") {
    const uint64_t n = args.num.value_or(1'000'000);
    std::printf("# %s: %" PRIu64 " single-put commits, %zu-byte keys, %zu-byte values, %s, no sync per write\n",
                name.c_str(), n, kKeyBytes, kValueBytes, where);
    StorageRuntime runtime = open_runtime(args, false);
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (name == "fillrandom") order = bench::shuffled_indexes(n, 301);
    const auto start = bench::BenchClock::now();
    fill(runtime, order);
    const double seconds = bench::seconds_since(start);
    settle(runtime, args);
    bench::report(name, n, seconds);
    return 0;
  }

  if (name == "fillbatch") {
    const uint64_t n = args.num.value_or(1'000'000);
    std::printf("# fillbatch: %" PRIu64 " puts in ascending key order, %" PRIu64
                " per commit, %zu-byte keys, %zu-byte values, %s, no sync per write\n",
                n, kBatchPuts, kKeyBytes, kValueBytes, where);
    StorageRuntime runtime = open_runtime(args, false);
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    const auto start = bench::BenchClock::now();
    for (uint64_t first = 0; first < n; first += kBatchPuts) {
      put_batch(runtime, order, first, std::min(kBatchPuts, n - first));
    }
    const double seconds = bench::seconds_since(start);
    settle(runtime, args);
    bench::report(name, n, seconds);
    return 0;
  }

  if (name == "fillsync" || name == "fillsync8") {
    const bool threaded = name == "fillsync8";
    const uint64_t threads = threaded ? args.threads : 1;
    const uint64_t n = args.num.value_or(threaded ? 80'000 : 10'000);
    std::printf("# %s: %" PRIu64 " single-put commits over %" PRIu64
                " thread(s), each durable before it returns, %zu-byte keys, %zu-byte values, %s\n",
                name.c_str(), n, threads, kKeyBytes, kValueBytes, where);
    StorageRuntime runtime = open_runtime(args, true);
    std::atomic<uint64_t> next{0};
    const auto start = bench::BenchClock::now();
    {
      std::vector<std::jthread> workers;
      for (uint64_t t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
          for (uint64_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) put(runtime, i, i);
        });
      }
    }
    const double seconds = bench::seconds_since(start);
    settle(runtime, args);
    bench::report(name, n, seconds);
    return 0;
  }

  if (name == "readrandom" || name == "seekrandom" || name == "scanall") {
    const uint64_t n = args.num.value_or(1'000'000);
    if (args.filled && !args.dir) kUsage.refuse("--filled reads a directory: give --dir");
    StorageRuntime runtime = open_runtime(args, false);
    if (!args.filled) fill(runtime, bench::shuffled_indexes(n, 301));
    const double settled = settle(runtime, args);
    std::mt19937_64 random(17);
    if (name == "readrandom") {
      std::printf("# readrandom: %" PRIu64 " random point reads over %" PRIu64 " keys, %s, settled in %.2f s\n",
                  n, n, where, settled);
      uint64_t found = 0;
      const auto start = bench::BenchClock::now();
      for (uint64_t i = 0; i < n; ++i) {
        auto read = runtime.read_point(api::PointReadRequest{std::nullopt, {kSpace}, key_of(random() % n), branch_id()});
        if (!read) kUsage.fail("read", read.error());
        found += read->has_value() ? 1 : 0;
      }
      const double seconds = bench::seconds_since(start);
      if (found != n) std::fprintf(stderr, "storage_bench: only %" PRIu64 " of %" PRIu64 " keys found\n", found, n);
      bench::report(name, n, seconds);
    } else if (name == "seekrandom") {
      const uint64_t seeks = std::max<uint64_t>(1, n / 10);
      std::printf("# seekrandom: %" PRIu64 " seeks each reading 10 rows, over %" PRIu64
                  " keys, %s, settled in %.2f s\n",
                  seeks, n, where, settled);
      uint64_t bytes = 0;
      const auto start = bench::BenchClock::now();
      for (uint64_t i = 0; i < seeks; ++i) {
        auto range = api::ScanRange::create(key_of(random() % n), std::nullopt);
        if (!range) kUsage.fail("range", range.error());
        // Streamed: the rows are read where they lie, as a key-value store's iterator hands them out.
        auto read = runtime.scan_range_each(api::ScanReadRequest{10, std::nullopt, {kSpace}, *range, branch_id()},
                                            [&](const api::StorageReadRowRef& row) {
                                              bytes += touch(row);
                                              return true;
                                            });
        if (!read) kUsage.fail("seek", read.error());
      }
      const double seconds = bench::seconds_since(start);
      if (bytes == 0) std::fprintf(stderr, "storage_bench: the seeks found no rows\n");
      bench::report(name, seeks, seconds);
    } else {
      std::printf("# scanall: one full scan of %" PRIu64 " keys (rate in rows per second), %s, settled in %.2f s\n",
                  n, where, settled);
      const auto start = bench::BenchClock::now();
      uint64_t count = 0;
      uint64_t bytes = 0;
      auto read = runtime.scan_range_each(api::ScanReadRequest{std::nullopt, std::nullopt, {kSpace}, {}, branch_id()},
                                          [&](const api::StorageReadRowRef& row) {
                                            ++count;
                                            bytes += touch(row);
                                            return true;
                                          });
      if (!read) kUsage.fail("scan", read.error());
      const double seconds = bench::seconds_since(start);
      if (bytes == 0 && count != 0) std::fprintf(stderr, "storage_bench: the scan saw no bytes\n");
      if (count != n) std::fprintf(stderr, "storage_bench: scan returned %" PRIu64 " of %" PRIu64 " rows\n", count, n);
      bench::report(name, count, seconds);
    }
    return 0;
  }

  kUsage.refuse("unknown workload");
}
