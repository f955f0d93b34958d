// Durable compaction throughput with 1, 2 and 4 parallel subcompactions.
// Workload: one branch with 3 levels whose final level holds 32 tables of
// 8,192 rows each (16-byte user keys, 100-byte pseudo-random printable
// values, one version each; 262,144 rows), published as real table files in
// a temp dir and read through lazy readers with a 256 MiB block cache. Each
// iteration compacts the whole run in place (CompactBottommostRun) with the
// durable compaction build: merge, cut outputs at 4 MiB (a budget ledger with
// an 8 MiB generated-artifact pool), encode with zstd blocks and 10 bits per
// key of bloom filter, publish each output create-only with fsync, read it
// back byte for byte and open it. Outputs are deleted between iterations.
// MORVEX_SUBCOMPACTIONS is set to the benchmark argument. Reports "in_MB/s"
// (input table bytes per second) and "out_MB/s" (output table bytes).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures/rows.h"
#include "bench_temp_dir.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/compaction_durable_build.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/service/table_object_service.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_block_cache.h"

namespace {

using namespace morvex;
using namespace morvex::storage;

constexpr int kTables = 32;
constexpr int kRowsPerTable = 8'192;
constexpr size_t kValueLen = 100;


std::string user_key(int i) {
  char key[17];
  std::snprintf(key, sizeof key, "user%012d", i);
  return key;
}

std::string value_of(std::mt19937& rng) {
  std::string value(kValueLen, ' ');
  for (char& c : value) c = static_cast<char>('a' + rng() % 26);
  return value;
}

void BM_DurableCompaction(benchmark::State& bench) {
  const std::string subcompactions = std::to_string(bench.range(0));
  ::setenv("MORVEX_SUBCOMPACTIONS", subcompactions.c_str(), 1);
  morvex::bench::BenchTempDir dir;
  const core::BranchId branch = test::branch(0x11);
  auto handle = backend::BackendHandle::shared(std::make_shared<backend::LocalFsBackend>(dir.path()));
  service::TableObjectService objects(handle, table::TableBlockCache::create(uint64_t{256} << 20).value());

  auto state = branch::BranchLocalState::create(branch, branch::BranchRuntimeConfig{3, 4, 4, uint64_t{1} << 30}).value();
  std::mt19937 rng(7);
  table::ImmutableTableBuilder builder{10, 256, 16384, format::table::TableBlockCodec::Zstd};
  for (int t = 0; t < kTables; ++t) {
    std::vector<StorageRow> rows;
    for (int i = t * kRowsPerTable; i < (t + 1) * kRowsPerTable; ++i)
      rows.push_back(test::row(test::pkey(user_key(i)), 7, value_of(rng), 1000));
    auto built = builder.build_from_storage_rows(table::TableIdentity::create("input-" + std::to_string(t)).value(), rows);
    if (!built) {
      bench.SkipWithError("input build failed");
      return;
    }
    auto published = lifecycle::publish_rewrite_artifact(branch, 2, objects, objects, std::move(*built), std::nullopt,
                                                          nullptr, nullptr);
    if (!published) {
      bench.SkipWithError("input publication failed");
      return;
    }
    branch::BranchPlacements(state).append_own_table(2, std::move(published->table));
  }
  branch::BranchPlacements(state).refresh_observed_row_facts();

  lifecycle::StorageRuntimeBudget budget = lifecycle::StorageRuntimeBudget::default_budget();
  budget.generated_artifact_bytes = uint64_t{8} << 20;
  auto ledger = lifecycle::StorageBudgetLedger::create(budget).value();

  uint64_t iteration = 0;
  uint64_t read = 0;
  uint64_t written = 0;
  uint64_t outputs = 0;
  for (auto _ : bench) {
    auto request = lifecycle::LifecycleCompactionRequest::create(
        branch, branch::BranchCompactionTarget::compact_bottommost_run(2, 0, kTables),
        "bench-" + std::to_string(iteration++));
    if (!request) {
      bench.SkipWithError("request refused");
      return;
    }
    request->compress_data_blocks = true;
    auto prepared = lifecycle::prepare_durable_compaction_publication(state, objects, objects, *request, &ledger, nullptr);
    if (!prepared || !prepared->output.has_value()) {
      bench.SkipWithError(prepared ? "nothing built" : prepared.error().to_string().c_str());
      return;
    }
    read += prepared->io_facts.input_bytes;
    bench.PauseTiming();
    for (const auto& output : prepared->output->outputs) {
      written += output.object_facts.byte_count;
      ++outputs;
      (void)handle.delete_object(output.object_facts.object);
    }
    bench.ResumeTiming();
  }
  bench.SetBytesProcessed(static_cast<int64_t>(read));
  bench.counters["in_MB/s"] = benchmark::Counter(static_cast<double>(read) / 1e6, benchmark::Counter::kIsRate);
  bench.counters["out_MB/s"] = benchmark::Counter(static_cast<double>(written) / 1e6, benchmark::Counter::kIsRate);
  bench.counters["outputs"] = static_cast<double>(outputs) / static_cast<double>(bench.iterations());
  bench.counters["rows"] = kTables * kRowsPerTable;
}
BENCHMARK(BM_DurableCompaction)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
