// engine_branch_bench: the branch workflows over a whole database: comparing
// a fork with its parent, previewing and promoting it. Each call scans both
// branches whole (and the preview and promotion the base too), so its cost
// follows the branches' size, not the size of their difference.
//
//   engine_branch_bench --workload diff|preview|merge [--num N] [--rounds R] [--dir PATH] [--budget-mb M]
//
//   N KV entries (16-byte keys, 100-byte values) on "default" [100,000];
//   "f" forked from it; then 1% of the entries changed on each side,
//   different ones, so nothing conflicts.
//   diff     R comparisons of "default" with "f" [5]
//   preview  R previews of "f" into "default" [5]
//   merge    R promotions of "f" into "default", each after a further 1% of
//            the entries changed on "f" [5]; only the promotions are timed
// Without --dir the database is in memory; with --dir it is a durable
// directory with standard durability. Prints `NAME ops_per_sec X peak_rss_mb Y`
// twice after a line stating the workload: NAME counting calls, and
// NAME_entries counting the entries of one branch per call (N per call), the
// rate that stays readable when a call takes longer than a second.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_database.h"

namespace {

using namespace morvex;
using namespace morvex::engine;

constexpr uint64_t kBatch = 4096;

constexpr bench::BenchUsage kUsage{
    "engine_branch_bench",
    "engine_branch_bench --workload diff|preview|merge [--num N] [--rounds R] [--dir PATH] [--budget-mb M]"};

branch::BranchName branch_name(const char* text) { return branch::BranchName::create(text).value(); }

data::kv::KvService kv_of(api::Database& db, const char* branch) {
  auto service = db.kv(branch_name(branch), data::kv::ProductSpace::create("default").value());
  if (!service) kUsage.fail("kv view", service.error());
  return std::move(service).value();
}

// Every `stride`-th entry from `offset`, rewritten with a value of `round`, in batches.
void write_entries(const data::kv::KvService& kv, uint64_t n, uint64_t offset, uint64_t stride, uint64_t round) {
  std::vector<std::pair<data::kv::KvKey, data::kv::KvValue>> batch;
  for (uint64_t i = offset; i < n; i += stride) {
    batch.emplace_back(data::kv::KvKey::create(bench::decimal_key(i)).value(),
                       bench::letter_value(i * 31 + round, 100));
    if (batch.size() == kBatch || i + stride >= n) {
      auto put = kv.put_batch(std::exchange(batch, {}));
      if (!put) kUsage.fail("put batch", put.error());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::BenchArgs args;
  uint64_t rounds = 5;
  bench::parse_bench_args(kUsage, argc, argv, args, [&](std::string_view flag, const char* value) {
    if (flag != "--rounds") return false;
    rounds = bench::parse_count(kUsage, value);
    return true;
  });
  const std::string& name = args.workload;
  if (name != "diff" && name != "preview" && name != "merge") kUsage.refuse("unknown workload");
  const uint64_t n = args.num.value_or(100'000);
  std::printf("# %s: %" PRIu64 " calls on branches of %" PRIu64
              " KV entries (16-byte keys, 100-byte values), 1%% changed on each side, %s\n",
              name.c_str(), rounds, n, bench::place_of(args));

  auto db = bench::open_bench_database(kUsage, args);
  write_entries(kv_of(*db, "default"), n, 0, 1, 0);
  auto branches = db->branches();
  if (!branches) kUsage.fail("branches view", branches.error());
  if (auto forked = branches->fork_current(branch_name("default"), branch_name("f")); !forked) {
    kUsage.fail("fork", forked.error());
  }
  write_entries(kv_of(*db, "f"), n, 0, 100, 1);
  write_entries(kv_of(*db, "default"), n, 50, 100, 2);

  double seconds = 0;
  size_t reported = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    if (name == "merge" && round > 0) write_entries(kv_of(*db, "f"), n, round, 100, round + 3);
    const auto start = bench::BenchClock::now();
    if (name == "diff") {
      auto compared = branches->compare(branch_name("default"), branch_name("f"), std::nullopt);
      if (!compared) kUsage.fail("compare", compared.error());
      reported = compared->spaces.empty() ? 0 : compared->spaces[0].modified.size();
    } else if (name == "preview") {
      auto previewed = branches->preview(branch_name("f"), branch_name("default"), branch::PromotionStrategy::Strict);
      if (!previewed) kUsage.fail("preview", previewed.error());
      reported = previewed->conflicts.size();
    } else {
      auto merged = branches->promote(branch_name("f"), branch_name("default"), branch::PromotionStrategy::Strict);
      if (!merged) kUsage.fail("promote", merged.error());
      reported = merged->applied.size();
    }
    seconds += bench::seconds_since(start);
  }
  std::printf("# %.3f s per call; last call reported %zu %s\n", rounds ? seconds / rounds : 0.0, reported,
              name == "diff" ? "modified entries" : name == "preview" ? "conflicts" : "applied entries");
  bench::report(name, rounds, seconds);
  bench::report(name + "_entries", rounds * n, seconds);
  return 0;
}
