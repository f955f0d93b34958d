// WAL record throughput: encoding a commit into a framed record with reused
// buffers (the append path), and decoding a framed record back into rows (the
// replay path). Workloads vary rows per record and key/value sizes; every row
// is a live row in space "default" at storage space 0x20 with a user key of
// `key` bytes and a value of `value` bytes. Rates: bytes/s of framed record,
// records/s and rows/s.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "storage/format/wal_frame.h"
#include "storage/format/wal_record.h"

namespace morvex::storage::format {
namespace {

struct Workload {
  int64_t rows;
  int64_t key;
  int64_t value;
};

Workload workload_of(const benchmark::State& state) { return {state.range(0), state.range(1), state.range(2)}; }

wal::WalRecord make_record(const Workload& w) {
  std::mt19937_64 rng(7);
  core::BranchId::Bytes branch_bytes{};
  for (auto& b : branch_bytes) b = static_cast<uint8_t>(rng());
  core::BranchId branch(branch_bytes);
  std::vector<StorageRow> rows;
  rows.reserve(static_cast<size_t>(w.rows));
  for (int64_t i = 0; i < w.rows; ++i) {
    std::vector<uint8_t> user_key(static_cast<size_t>(w.key));
    for (auto& b : user_key) b = static_cast<uint8_t>('a' + rng() % 26);
    std::vector<uint8_t> value(static_cast<size_t>(w.value));
    for (auto& b : value) b = static_cast<uint8_t>(rng());
    auto key = PhysicalKey::create(branch, SpaceName::from_static("default"), StorageSpaceId(0x20),
                                   std::move(user_key));
    rows.push_back(StorageRow{*std::move(key), std::move(value), core::CommitVersion(1000), core::Timestamp(5000),
                              core::Timestamp(0), false});
  }
  auto record = wal::WalRecord::create(core::CommitVersion(1000), branch, core::Timestamp(5000),
                                       *wal::WalCommitPayload::create(std::move(rows)));
  record->set_committed_at(core::Timestamp(5001));
  return *std::move(record);
}

void report(benchmark::State& state, const Workload& w, size_t frame_bytes) {
  auto records = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_bytes));
  state.counters["records/s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
  state.counters["rows/s"] = benchmark::Counter(records * static_cast<double>(w.rows), benchmark::Counter::kIsRate);
  state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
  state.SetLabel("rows/record=" + std::to_string(w.rows) + " key=" + std::to_string(w.key) +
                 "B value=" + std::to_string(w.value) + "B");
}

void BM_WalRecordEncode(benchmark::State& state) {
  const Workload w = workload_of(state);
  const wal::WalRecord record = make_record(w);
  Bytes encoded, payload_scratch, row_scratch, frame;
  for (auto _ : state) {
    if (!wal::encode_wal_record_into_reusing(record, encoded, payload_scratch, row_scratch) ||
        !wal::encode_wal_record_envelope_bytes_into(encoded, frame)) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  report(state, w, frame.size());
}

void BM_WalRecordDecode(benchmark::State& state) {
  const Workload w = workload_of(state);
  Bytes encoded, payload_scratch, row_scratch, frame;
  if (!wal::encode_wal_record_into_reusing(make_record(w), encoded, payload_scratch, row_scratch) ||
      !wal::encode_wal_record_envelope_bytes_into(encoded, frame)) {
    state.SkipWithError("encode failed");
    return;
  }
  for (auto _ : state) {
    auto decoded = wal::decode_wal_frame(frame);
    if (!decoded) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(decoded->record);
  }
  report(state, w, frame.size());
}

// {rows per record, user key bytes, value bytes}
void workloads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "key", "value"});
  b->Args({1, 16, 100});
  b->Args({16, 16, 100});
  b->Args({256, 16, 100});
  b->Args({16, 32, 4096});
  b->Args({4096, 24, 64});
}

BENCHMARK(BM_WalRecordEncode)->Apply(workloads);
BENCHMARK(BM_WalRecordDecode)->Apply(workloads);

}  // namespace
}  // namespace morvex::storage::format
