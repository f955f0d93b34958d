// Memtable insert and point-lookup rates.
// Workload: 1,000,000 rows, 16-byte random user keys (space "default",
// storage space 0x20, one branch), 100-byte values, one commit version per
// row, one thread. Insert times building each TableRow (key encoding) and
// inserting it into a fresh live table; the sorted-batch insert does the same
// with the rows in sorted runs of 1,000 (the shape of a bulk load's commits:
// each run lands among the rows of the runs before it); lookup times
// preparing a point lookup for a random present key and seeking it in the
// full table. The interleaved-sequences insert is described at its benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "storage/row.h"
#include "storage/table/mutable_table.h"

namespace {

using namespace morvex;
using namespace morvex::storage;
using namespace morvex::storage::table;

constexpr size_t kRows = 1'000'000;
constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;

// splitmix64: cheap, well-spread key bytes derived from the row index.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

PhysicalKey key_at(uint64_t i) {
  std::vector<uint8_t> user(kKeyBytes);
  uint64_t halves[2] = {mix(2 * i), mix(2 * i + 1)};
  for (size_t b = 0; b < kKeyBytes; ++b) user[b] = static_cast<uint8_t>(halves[b / 8] >> (8 * (b % 8)));
  return PhysicalKey::create(core::BranchId(core::BranchId::Bytes{1}), SpaceName::intern("default"),
                             StorageSpaceId(0x20), std::move(user))
      .value();
}

std::vector<StorageRow> make_rows() {
  std::vector<StorageRow> rows;
  rows.reserve(kRows);
  std::vector<uint8_t> value(kValueBytes, 0x5A);
  for (uint64_t i = 0; i < kRows; ++i)
    rows.push_back(StorageRow{key_at(i), value, core::CommitVersion(i + 1), core::Timestamp(i), core::Timestamp(0),
                              false});
  return rows;
}

// Times moving `rows` into a fresh live table, in order; entered and left
// with the timer paused. Freeing the table is not part of the insert cost.
void time_inserts(benchmark::State& state, std::vector<StorageRow>& rows) {
  auto table = std::make_unique<MutableTable>();
  state.ResumeTiming();
  for (auto& row : rows) {
    auto ok = table->insert_table_row(TableRow(std::move(row)));
    if (!ok) state.SkipWithError("insert failed");
  }
  state.PauseTiming();
  table.reset();
}

void BM_MemtableInsert(benchmark::State& state) {
  state.SetLabel("1M rows, 16B keys, 100B values, 1 thread");
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<StorageRow> rows = make_rows();
    time_inserts(state, rows);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * (kKeyBytes + kValueBytes)));
}
BENCHMARK(BM_MemtableInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MemtableInsertSortedBatches(benchmark::State& state) {
  constexpr size_t kBatchRows = 1000;
  state.SetLabel("1M rows in sorted runs of 1,000, 16B keys, 100B values, 1 thread");
  for (auto _ : state) {
    state.PauseTiming();
    // Each run sorted by the internal key the memtable orders by, worked out
    // here so that the timed loop encodes each key once, as the plain insert does.
    std::vector<StorageRow> unsorted = make_rows();
    std::vector<std::pair<std::vector<uint8_t>, size_t>> order;
    order.reserve(unsorted.size());
    for (size_t i = 0; i < unsorted.size(); ++i) {
      const KeySpan key = TableRow(unsorted[i]).internal_key().span();
      order.emplace_back(std::vector<uint8_t>(key.begin(), key.end()), i);
    }
    for (size_t start = 0; start < order.size(); start += kBatchRows) {
      const auto first = order.begin() + static_cast<std::ptrdiff_t>(start);
      std::sort(first, first + static_cast<std::ptrdiff_t>(std::min(kBatchRows, order.size() - start)));
    }
    std::vector<StorageRow> rows;
    rows.reserve(unsorted.size());
    for (const auto& [key, index] : order) rows.push_back(std::move(unsorted[index]));
    order.clear();
    unsorted.clear();
    time_inserts(state, rows);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_MemtableInsertSortedBatches)->Unit(benchmark::kMillisecond)->Iterations(3);

// Commits of 999 rows that each continue three ascending key sequences (as a
// load writing its records, an index over them and their metadata together):
// every commit lands in the middle of the memtable three times.
void BM_MemtableInsertInterleavedSequences(benchmark::State& state) {
  constexpr uint64_t kFamilies = 3;
  constexpr uint64_t kPerFamily = 333;
  state.SetLabel("1M rows, commits continuing 3 ascending key sequences, 16B keys, 100B values, 1 thread");
  auto key_of = [](uint64_t family, uint64_t index) {
    std::vector<uint8_t> user(kKeyBytes, 0);
    user[0] = static_cast<uint8_t>('a' + family);
    for (size_t b = 0; b < 8; ++b) user[kKeyBytes - 1 - b] = static_cast<uint8_t>(index >> (8 * b));
    return PhysicalKey::create(core::BranchId(core::BranchId::Bytes{1}), SpaceName::intern("default"),
                               StorageSpaceId(0x20), std::move(user))
        .value();
  };
  uint64_t rows_done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<StorageRow> rows;
    rows.reserve(kRows);
    const std::vector<uint8_t> value(kValueBytes, 0x5A);
    for (uint64_t batch = 0; rows.size() + kFamilies * kPerFamily <= kRows; ++batch) {
      for (uint64_t family = 0; family < kFamilies; ++family) {
        for (uint64_t i = 0; i < kPerFamily; ++i) {
          const uint64_t version = rows.size() + 1;
          rows.push_back(StorageRow{key_of(family, batch * kPerFamily + i), value, core::CommitVersion(version),
                                    core::Timestamp(version), core::Timestamp(0), false});
        }
      }
    }
    rows_done += rows.size();
    time_inserts(state, rows);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(rows_done));
}
BENCHMARK(BM_MemtableInsertInterleavedSequences)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MemtablePointLookup(benchmark::State& state) {
  state.SetLabel("1M rows, 16B keys, 100B values, random present keys, 1 thread");
  static const MutableTable* table = [] {
    auto* t = new MutableTable();
    for (auto& row : make_rows()) (void)t->insert_table_row(TableRow(std::move(row)));
    return t;
  }();
  std::vector<PhysicalKey> probes;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 4096; ++i) probes.push_back(key_at(rng() % kRows));
  size_t i = 0;
  int64_t found_bytes = 0;
  for (auto _ : state) {
    TablePreparedPointLookup lookup(probes[i++ & 4095], std::nullopt, std::nullopt);
    auto seek = table->seek_prepared_point(lookup);
    if (!seek.row) state.SkipWithError("present key not found");
    found_bytes += static_cast<int64_t>(kKeyBytes + seek.row->row().value.size());
    benchmark::DoNotOptimize(seek);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(found_bytes);
}
BENCHMARK(BM_MemtablePointLookup);

}  // namespace
