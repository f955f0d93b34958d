// storage_bench: end-to-end throughput of the storage API, one workload per
// run, in the style of the classic key-value store benchmarks. Keys are 16
// bytes (the zero-padded decimal of the key index), values 100 bytes; each
// write is its own commit.
//
//   storage_bench --workload NAME [--num N] [--dir PATH] [--threads T] [--budget-mb M]
//                 [--preheat automatic|disabled] [--background threaded|inline]
//
// Workloads (N defaults in brackets):
//   fillseq     N keys in ascending order [1,000,000]
//   fillrandom  N keys in random order [1,000,000]
//   fillsync    N writes, each durable before the next [10,000]
//   fillsync8   N durable writes spread over T threads (default 8) [80,000]
//   readrandom  N random point reads after a fillrandom of N keys [1,000,000]
//   seekrandom  N/10 seeks, each reading the next 10 rows, after a fillrandom of N keys
//   scanall     one full scan after a fillrandom of N keys
// Without --dir the database is in memory; with --dir it is a durable
// directory (writes go through the WAL; fillsync and fillsync8 open it with
// every commit durable, the others without a sync per write). Only the
// workload's own phase is timed. Prints `NAME ops_per_sec X peak_rss_mb Y`
// after a line stating the workload.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "storage/api/api_commit_batch.h"
#include "storage/api/storage_runtime.h"

namespace {

using namespace morvex;
using namespace morvex::storage;
using storage::api::StorageRuntime;

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;
constexpr uint8_t kSpace = 0x20;

struct Args {
  std::string workload;
  std::optional<uint64_t> num;
  std::optional<std::string> dir;
  uint64_t threads = 8;
  uint64_t budget_mb = 4096;
  // Knobs to take a durable figure apart: cache preheat after open and flush,
  // and whether maintenance runs on background workers at all.
  lifecycle::CachePreheatPolicy preheat = lifecycle::CachePreheatPolicy::Automatic;
  api::StorageBackgroundMode background = api::StorageBackgroundMode::Threaded;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "storage_bench: %s\n", message);
  std::fprintf(stderr,
               "usage: storage_bench --workload "
               "fillseq|fillrandom|fillsync|fillsync8|readrandom|seekrandom|scanall [--num N] [--dir PATH] "
               "[--threads T] [--budget-mb M] [--preheat automatic|disabled] [--background threaded|inline]\n");
  std::exit(2);
}

uint64_t parse_count(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') usage("counts must be decimal numbers");
  return value;
}

Args parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) usage("every flag takes a value");
    const char* value = argv[++i];
    if (flag == "--workload") {
      args.workload = value;
    } else if (flag == "--num") {
      args.num = parse_count(value);
    } else if (flag == "--dir") {
      args.dir = value;
    } else if (flag == "--threads") {
      args.threads = std::max<uint64_t>(1, parse_count(value));
    } else if (flag == "--budget-mb") {
      args.budget_mb = parse_count(value);
    } else if (flag == "--preheat") {
      const std::string_view v = value;
      if (v != "automatic" && v != "disabled") usage("--preheat takes automatic or disabled");
      args.preheat = v == "automatic" ? lifecycle::CachePreheatPolicy::Automatic : lifecycle::CachePreheatPolicy::Disabled;
    } else if (flag == "--background") {
      const std::string_view v = value;
      if (v == "threaded") {
        args.background = api::StorageBackgroundMode::Threaded;
      } else if (v == "inline") {
        args.background = api::StorageBackgroundMode::Inline;
      } else {
        usage("--background takes threaded or inline");
      }
    } else {
      usage("unknown flag");
    }
  }
  if (args.workload.empty()) usage("--workload is required");
  return args;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

std::vector<uint8_t> key_of(uint64_t index) {
  char text[kKeyBytes + 1];
  std::snprintf(text, sizeof(text), "%016" PRIu64, index);
  return std::vector<uint8_t>(text, text + kKeyBytes);
}

std::vector<uint8_t> value_of(uint64_t index) {
  std::vector<uint8_t> value(kValueBytes);
  uint64_t x = index * 0x9E3779B97F4A7C15ull + 1;
  for (auto& byte : value) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<uint8_t>('a' + x % 26);
  }
  return value;
}

[[noreturn]] void fail(const char* what, const api::StorageApiError& error) {
  std::fprintf(stderr, "storage_bench: %s failed: %s\n", what, error.to_string().c_str());
  std::exit(1);
}

StorageRuntime open_runtime(const Args& args, bool durable_every_commit) {
  api::StorageOpenOptions options;
  options.memory_budget_bytes = args.budget_mb << 20;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(50);
  options.cache_preheat_policy = args.preheat;
  if (args.dir) {
    options.mode = durable_every_commit ? api::StorageOpenMode::DurableLocalAlways
                                        : api::StorageOpenMode::DurableLocalStandard;
    options.background_mode = args.background;
    auto opened = api::open_durable_local_owned_with_options(*args.dir, options);
    if (!opened) fail("durable open", opened.error());
    return std::move(opened->runtime);
  }
  options.mode = api::StorageOpenMode::Cache;
  auto opened = StorageRuntime::open(options);
  if (!opened) fail("in-memory open", opened.error());
  return std::move(opened->runtime);
}

const core::BranchId& branch_id() {
  static const core::BranchId id = [] {
    core::BranchId::Bytes bytes{};
    bytes.fill(0x01);
    return core::BranchId(bytes);
  }();
  return id;
}

void put(StorageRuntime& runtime, uint64_t index) {
  std::vector<api::commit::CommitMutation> mutations;
  mutations.push_back(api::commit::CommitPut{StorageSpaceId(kSpace), key_of(index), value_of(index), std::nullopt});
  auto batch = api::commit::CommitBatch::create(branch_id(), std::move(mutations), api::commit::CommitOptions{});
  if (!batch) fail("batch", batch.error());
  auto committed = runtime.commit(*batch);
  if (!committed) fail("commit", committed.error());
}

std::vector<uint64_t> shuffled(uint64_t count, uint64_t seed) {
  std::vector<uint64_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  return order;
}

void fill(StorageRuntime& runtime, const std::vector<uint64_t>& order) {
  for (uint64_t index : order) put(runtime, index);
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const std::string& name, uint64_t ops, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(ops) / seconds : 0;
  std::printf("%s ops_per_sec %.0f peak_rss_mb %.1f\n", name.c_str(), rate, peak_rss_mb());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  const std::string& name = args.workload;
  const char* where = args.dir ? "durable directory" : "in memory";

  if (name == "fillseq" || name == "fillrandom") {
    const uint64_t n = args.num.value_or(1'000'000);
    std::printf("# %s: %" PRIu64 " single-put commits, %zu-byte keys, %zu-byte values, %s, no sync per write\n",
                name.c_str(), n, kKeyBytes, kValueBytes, where);
    StorageRuntime runtime = open_runtime(args, false);
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (name == "fillrandom") order = shuffled(n, 301);
    const auto start = Clock::now();
    fill(runtime, order);
    report(name, n, seconds_since(start));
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
    const auto start = Clock::now();
    {
      std::vector<std::jthread> workers;
      for (uint64_t t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
          for (uint64_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) put(runtime, i);
        });
      }
    }
    report(name, n, seconds_since(start));
    return 0;
  }

  if (name == "readrandom" || name == "seekrandom" || name == "scanall") {
    const uint64_t n = args.num.value_or(1'000'000);
    StorageRuntime runtime = open_runtime(args, false);
    fill(runtime, shuffled(n, 301));
    std::mt19937_64 random(17);
    if (name == "readrandom") {
      std::printf("# readrandom: %" PRIu64 " random point reads over %" PRIu64 " keys, %s\n", n, n, where);
      uint64_t found = 0;
      const auto start = Clock::now();
      for (uint64_t i = 0; i < n; ++i) {
        auto read = runtime.read_point(api::PointReadRequest{std::nullopt, {kSpace}, key_of(random() % n), branch_id()});
        if (!read) fail("read", read.error());
        found += read->has_value() ? 1 : 0;
      }
      const double seconds = seconds_since(start);
      if (found != n) std::fprintf(stderr, "storage_bench: only %" PRIu64 " of %" PRIu64 " keys found\n", found, n);
      report(name, n, seconds);
    } else if (name == "seekrandom") {
      const uint64_t seeks = std::max<uint64_t>(1, n / 10);
      std::printf("# seekrandom: %" PRIu64 " seeks each reading 10 rows, over %" PRIu64 " keys, %s\n", seeks, n, where);
      const auto start = Clock::now();
      for (uint64_t i = 0; i < seeks; ++i) {
        auto range = api::ScanRange::create(key_of(random() % n), std::nullopt);
        if (!range) fail("range", range.error());
        auto rows = runtime.scan_range(api::ScanReadRequest{10, std::nullopt, {kSpace}, *range, branch_id()});
        if (!rows) fail("seek", rows.error());
      }
      report(name, seeks, seconds_since(start));
    } else {
      std::printf("# scanall: one full scan of %" PRIu64 " keys (rate in rows per second), %s\n", n, where);
      const auto start = Clock::now();
      auto rows = runtime.scan_range(api::ScanReadRequest{std::nullopt, std::nullopt, {kSpace}, {}, branch_id()});
      if (!rows) fail("scan", rows.error());
      const double seconds = seconds_since(start);
      if (rows->rows.size() != n) {
        std::fprintf(stderr, "storage_bench: scan returned %zu of %" PRIu64 " rows\n", rows->rows.size(), n);
      }
      report(name, rows->rows.size(), seconds);
    }
    return 0;
  }

  usage("unknown workload");
}
