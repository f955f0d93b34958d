// Table build and read throughput.
// Workload: rows with 16-byte user keys (one version each, commit version 7)
// and 100-byte values in one branch and space; tables written by the table
// builder: 256 rows per block, 16 KiB target blocks, no compression, a 10
// bits-per-key bloom filter. Reads run single-threaded against a 1,000,000-row table served from
// memory through a lazy reader's byte source:
//  - warm: a 1 GiB block cache preheated with every block (lookups decode
//    from cached frames by entry offsets);
//  - cold: no block cache, so every lookup reads and CRC-verifies its block;
//  - scan: a full cursor walk with cache fill into an empty cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "storage/row.h"
#include "fixtures/table_build.h"
#include "storage/table/immutable_table_reader.h"

namespace {

using namespace morvex;
using namespace morvex::storage;
using namespace morvex::storage::table;

constexpr size_t kTableRows = 1'000'000;
constexpr size_t kValueLen = 100;

PhysicalKey key_of(uint64_t i) {
  // Formatted apart: the terminating zero does not fit in the 16-byte key.
  char text[32];
  std::snprintf(text, sizeof text, "user%012llu", static_cast<unsigned long long>(i));
  std::vector<uint8_t> user(text, text + 16);
  core::BranchId::Bytes branch{};
  branch.fill(0x11);
  return PhysicalKey::create(core::BranchId(branch), SpaceName::intern("default"), StorageSpaceId(0x20),
                             std::move(user))
      .value();
}

std::vector<TableRow> make_rows(size_t n) {
  std::vector<TableRow> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    rows.emplace_back(StorageRow{key_of(i), std::vector<uint8_t>(kValueLen, 'v'), core::CommitVersion(7),
                                 core::Timestamp(1000), core::Timestamp(0), false});
  }
  return rows;
}

test::TestTableOptions options() {
  test::TestTableOptions b;
  b.filter_bits_per_key = 10;
  b.rows_per_block = 256;
  b.target_data_block_size = 16384;
  return b;
}

class MemorySource final : public TableByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t byte_count() const override { return bytes_.size(); }
  Result<std::vector<uint8_t>, TableRuntimeError> read_at(uint64_t offset, uint64_t length) const override {
    return std::vector<uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + length);
  }
  std::optional<TableContentDigest> exact_content_digest() const override { return std::nullopt; }

 private:
  std::vector<uint8_t> bytes_;
};

const test::TestTable& big_table() {
  static const test::TestTable artifact =
      test::build_test_table(TableIdentity::create("bench").value(), make_rows(kTableRows), options());
  return artifact;
}

ImmutableTableReader lazy_reader(std::shared_ptr<TableBlockCache> cache) {
  auto source = std::make_shared<MemorySource>(big_table().bytes);
  auto reader = ImmutableTableReader::open_source(TableIdentity::create("bench").value(), source, false, true).value();
  if (cache) reader = ImmutableTableReader::with_block_cache(std::move(reader), cache).value();
  return reader;
}

void BM_TableBuild(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto rows = make_rows(n);
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto artifact = test::build_test_table(TableIdentity::create("b").value(), rows, options());
    bytes += artifact.bytes.size();
    benchmark::DoNotOptimize(artifact.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.SetLabel("16B keys, 100B values, encoded table bytes/s");
}
BENCHMARK(BM_TableBuild)->Arg(100'000)->Unit(benchmark::kMillisecond);

void point_lookups(benchmark::State& state, const ImmutableTableReader& reader, const char* label) {
  std::vector<PhysicalKey> keys;
  std::mt19937_64 rng(42);
  for (int i = 0; i < 4096; ++i) keys.push_back(key_of(rng() % kTableRows));
  size_t i = 0;
  for (auto _ : state) {
    TablePreparedPointLookup lookup(keys[i++ % keys.size()], std::nullopt, std::nullopt);
    auto got = reader.try_seek_prepared_point_candidate(lookup);
    if (!got || !got->row) state.SkipWithError("lookup missed");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(label);
}

void BM_PointLookupWarmCache(benchmark::State& state) {
  auto cache = TableBlockCache::create(uint64_t{1} << 30).value();
  ImmutableTableReader reader = lazy_reader(cache);
  (void)reader.warm_data_blocks_from_source(0, UINT64_MAX).value();
  point_lookups(state, reader, "1M rows, lazy, all blocks cached");
}
BENCHMARK(BM_PointLookupWarmCache);

void BM_PointLookupColdCache(benchmark::State& state) {
  ImmutableTableReader reader = lazy_reader(nullptr);
  point_lookups(state, reader, "1M rows, lazy, no block cache");
}
BENCHMARK(BM_PointLookupColdCache);

void BM_FullScan(benchmark::State& state) {
  uint64_t rows = 0;
  for (auto _ : state) {
    ImmutableTableReader reader = lazy_reader(TableBlockCache::create(uint64_t{1} << 30).value());
    auto cursor = reader.bounded_cursor(TableKeyBounds::prefix({}));
    if (!cursor->seek_to_first()) state.SkipWithError("seek failed");
    while (cursor->is_valid()) {
      ++rows;
      if (!cursor->advance()) state.SkipWithError("advance failed");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(rows));
  state.SetLabel("1M rows, lazy cursor, rows/s");
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

}  // namespace
