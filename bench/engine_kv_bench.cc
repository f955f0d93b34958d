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
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/database.h"

namespace {

using namespace morvex;
using namespace morvex::engine;

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;

struct Args {
  std::string workload;
  std::optional<uint64_t> num;
  std::optional<std::string> dir;
  uint64_t budget_mb = 4096;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "engine_kv_bench: %s\n", message);
  std::fprintf(stderr,
               "usage: engine_kv_bench --workload fillseq|fillrandom|readrandom [--num N] [--dir PATH] "
               "[--budget-mb M]\n");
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
    } else if (flag == "--budget-mb") {
      args.budget_mb = parse_count(value);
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

data::kv::KvKey key_of(uint64_t index) {
  char text[kKeyBytes + 1];
  std::snprintf(text, sizeof(text), "%016" PRIu64, index);
  return data::kv::KvKey::create(std::vector<uint8_t>(text, text + kKeyBytes)).value();
}

data::kv::KvValue value_of(uint64_t index) {
  data::kv::KvValue value(kValueBytes);
  uint64_t x = index * 0x9E3779B97F4A7C15ull + 1;
  for (auto& byte : value) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<uint8_t>('a' + x % 26);
  }
  return value;
}

[[noreturn]] void fail(const char* what, const diagnostics::EngineError& error) {
  std::fprintf(stderr, "engine_kv_bench: %s failed: %s\n", what, error.to_string().c_str());
  std::exit(1);
}

std::unique_ptr<api::Database> open_database(const Args& args) {
  api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = args.budget_mb << 20;
  auto opened = args.dir ? api::Database::open_local(*args.dir, settings) : api::Database::open_cache(settings);
  if (!opened) fail("open", opened.error());
  return std::move(opened).value();
}

data::kv::KvService kv_of(api::Database& db) {
  auto service = db.kv(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("bench").value());
  if (!service) fail("kv view", service.error());
  return std::move(service).value();
}

std::vector<uint64_t> shuffled(uint64_t count, uint64_t seed) {
  std::vector<uint64_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  return order;
}

void fill(const data::kv::KvService& kv, const std::vector<uint64_t>& order) {
  for (uint64_t index : order) {
    auto put = kv.put(key_of(index), value_of(index));
    if (!put) fail("put", put.error());
  }
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
  const uint64_t n = args.num.value_or(1'000'000);

  if (name == "fillseq" || name == "fillrandom") {
    std::printf("# %s: %" PRIu64 " KvService puts, one commit each, %zu-byte keys, %zu-byte values, %s\n",
                name.c_str(), n, kKeyBytes, kValueBytes, where);
    auto db = open_database(args);
    const auto kv = kv_of(*db);
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (name == "fillrandom") order = shuffled(n, 301);
    const auto start = Clock::now();
    fill(kv, order);
    report(name, n, seconds_since(start));
    return 0;
  }

  if (name == "readrandom") {
    auto db = open_database(args);
    const auto kv = kv_of(*db);
    fill(kv, shuffled(n, 301));
    std::printf("# readrandom: %" PRIu64 " KvService point reads over %" PRIu64 " keys, %s\n", n, n, where);
    std::mt19937_64 random(17);
    uint64_t found = 0;
    const auto start = Clock::now();
    for (uint64_t i = 0; i < n; ++i) {
      auto read = kv.get_versioned(key_of(random() % n));
      if (!read) fail("read", read.error());
      found += read->has_value() ? 1 : 0;
    }
    const double seconds = seconds_since(start);
    if (found != n) std::fprintf(stderr, "engine_kv_bench: only %" PRIu64 " of %" PRIu64 " keys found\n", found, n);
    report(name, n, seconds);
    return 0;
  }

  usage("unknown workload");
}
