// Durable flush throughput: one frozen memtable into level-0 table objects.
// Workload: 200,000 rows (16-byte user keys, 100-byte pseudo-random printable
// values, one version each, one branch and space) committed in batches of
// 1,000, or one commit per row (the argument gives the rows per commit; with
// one, the flush also writes a timeline pair per row as a fill of single-put
// commits does), and sealed into one frozen memtable; each iteration flushes
// it with the durable flush build (encode with the zstd block codec, 16 KiB
// data blocks, 10 bits-per-key bloom filter, publish create-only as a real
// file in a temp dir with fsync, read back and open, rows proven against the
// memtable) under a fresh object name. Single-threaded. Reports "in" as
// memtable bytes per second (bytes_per_second), and "out_MB/s" as table bytes
// written per second.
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
#include "storage/lifecycle/rewrite/flush_durable_build.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/service/table_object_service.h"
#include "storage/table/table_block_cache.h"

namespace {

using namespace morvex;
using namespace morvex::storage;

constexpr int kRows = 200'000;
constexpr size_t kValueLen = 100;


std::string user_key(int i) {
  char key[17];
  std::snprintf(key, sizeof key, "user%012d", i);
  return key;
}

void BM_DurableFlush(benchmark::State& bench) {
  morvex::bench::BenchTempDir dir;
  const core::BranchId branch = test::branch(0x11);
  auto handle = backend::BackendHandle::shared(std::make_shared<backend::LocalFsBackend>(dir.path()));
  service::TableObjectService objects(handle, table::TableBlockCache::create(uint64_t{256} << 20).value());

  auto state = branch::BranchLocalState::create(branch, branch::BranchRuntimeConfig{4, 4, 4, uint64_t{1} << 30}).value();
  std::mt19937 rng(7);
  std::string value(kValueLen, ' ');
  const int batch = static_cast<int>(bench.range(0));
  for (int start = 0; start < kRows; start += batch) {
    std::vector<StorageRow> rows;
    // Every batch is one commit: its own version and time.
    const uint64_t version = 7 + static_cast<uint64_t>(start / batch);
    for (int i = start; i < start + batch; ++i) {
      for (char& c : value) c = static_cast<char>('a' + rng() % 26);
      rows.push_back(test::row(test::pkey(user_key(i)), version, value, 1000 + version));
    }
    if (!state.append_committed_rows_atomically(rows)) {
      bench.SkipWithError("append failed");
      return;
    }
  }
  if (!state.rotate_active().is_rotated()) {
    bench.SkipWithError("rotation failed");
    return;
  }
  const uint64_t memtable_bytes = state.memtables().frozen_bytes();
  const auto drain = lifecycle::flush_drain_request_for_branch(branch).value();

  uint64_t index = 0;
  uint64_t written = 0;
  for (auto _ : bench) {
    auto request = drain.flush_request(index++).value();
    auto prepared = lifecycle::prepare_durable_flush_with_budget(state, objects, objects, request, nullptr, std::nullopt,
                                                                 format::table::TableBlockCodec::Zstd, nullptr);
    if (!prepared || !prepared->has_value() || !(*prepared)->holds_outputs()) {
      bench.SkipWithError("flush failed");
      return;
    }
    for (const auto& output : std::get<std::vector<lifecycle::PreparedFlushOutput>>((*prepared)->prepared))
      written += output.object_facts.byte_count;
  }
  bench.SetBytesProcessed(static_cast<int64_t>(memtable_bytes) * bench.iterations());
  bench.counters["in_MB/s"] =
      benchmark::Counter(static_cast<double>(memtable_bytes) * bench.iterations() / 1e6, benchmark::Counter::kIsRate);
  bench.counters["out_MB/s"] = benchmark::Counter(static_cast<double>(written) / 1e6, benchmark::Counter::kIsRate);
  bench.counters["rows"] = kRows;
  bench.counters["memtable_MB"] = static_cast<double>(memtable_bytes) / 1e6;
}
BENCHMARK(BM_DurableFlush)->Arg(1000)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
