// engine_kv_bench: throughput of the engine's KV service over a whole
// database (control plane, space catalog, persistence bridge and storage),
// in the workloads and output format of storage_bench, so the two set side
// by side show what the engine adds. Keys are 16 bytes (the zero-padded
// decimal of the key index), values 100 bytes; each put is its own commit.
//
//   engine_kv_bench --workload fillrandom|fillseq|readrandom [--num N] [--dir PATH] [--budget-mb M]
//
//   fillseq     N puts in ascending key order [1,000,000]
//   fillrandom  N puts in random key order [1,000,000]
//   readrandom  N random point reads (get_versioned) after a fillrandom of N keys [1,000,000]
// Without --dir the database is in memory; with --dir it is a durable
// directory with standard durability. Only the workload's own phase is
// timed. Prints `NAME ops_per_sec X peak_rss_mb Y` after a line stating the
// workload.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <cinttypes>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_database.h"

namespace {

using namespace morvex;
using namespace morvex::engine;

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;

using Args = bench::BenchArgs;

constexpr bench::BenchUsage kUsage{
    "engine_kv_bench",
    "engine_kv_bench --workload fillseq|fillrandom|readrandom [--num N] [--dir PATH] [--budget-mb M]"};

data::kv::KvKey key_of(uint64_t index) { return data::kv::KvKey::create(bench::decimal_key(index)).value(); }

data::kv::KvValue value_of(uint64_t index) { return bench::letter_value(index, kValueBytes); }

data::kv::KvService kv_of(api::Database& db) {
  auto service = db.kv(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("bench").value());
  if (!service) kUsage.fail("kv view", service.error());
  return std::move(service).value();
}

void fill(const data::kv::KvService& kv, const std::vector<uint64_t>& order) {
  for (uint64_t index : order) {
    auto put = kv.put(key_of(index), value_of(index));
    if (!put) kUsage.fail("put", put.error());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = bench::parse_bench_args(kUsage, argc, argv);
  const std::string& name = args.workload;
  const char* where = bench::place_of(args);
  const uint64_t n = args.num.value_or(1'000'000);

  if (name == "fillseq" || name == "fillrandom") {
    std::printf("# %s: %" PRIu64 " KvService puts, one commit each, %zu-byte keys, %zu-byte values, %s\n",
                name.c_str(), n, kKeyBytes, kValueBytes, where);
    auto db = bench::open_bench_database(kUsage, args);
    const auto kv = kv_of(*db);
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (name == "fillrandom") order = bench::shuffled_indexes(n, 301);
    const auto start = bench::BenchClock::now();
    fill(kv, order);
    bench::report(name, n, bench::seconds_since(start));
    return 0;
  }

  if (name == "readrandom") {
    auto db = bench::open_bench_database(kUsage, args);
    const auto kv = kv_of(*db);
    fill(kv, bench::shuffled_indexes(n, 301));
    std::printf("# readrandom: %" PRIu64 " KvService point reads over %" PRIu64 " keys, %s\n", n, n, where);
    std::mt19937_64 random(17);
    uint64_t found = 0;
    const auto start = bench::BenchClock::now();
    for (uint64_t i = 0; i < n; ++i) {
      auto read = kv.get_versioned(key_of(random() % n));
      if (!read) kUsage.fail("read", read.error());
      found += read->has_value() ? 1 : 0;
    }
    const double seconds = bench::seconds_since(start);
    if (found != n) std::fprintf(stderr, "engine_kv_bench: only %" PRIu64 " of %" PRIu64 " keys found\n", found, n);
    bench::report(name, n, seconds);
    return 0;
  }

  kUsage.refuse("unknown workload");
}
