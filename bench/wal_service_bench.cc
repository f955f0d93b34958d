// WAL append throughput through the WAL service on a real directory:
//  - buffered: appends under the Standard policy, never synced by the caller;
//  - synced: the Always policy, each append synced before it returns;
//  - group: 8 committer threads, each append deferred to a group sync that the
//    group's leader runs outside the append lock, as group commit does.
// Each runs with one-row records of about 100 B, 1 KiB and 64 KiB of value.
// Rates: records/s, bytes/s of value, and for the group run syncs per record.
//
// The directory is a fresh temp dir under $TMPDIR (or /tmp); point TMPDIR at
// the disk to measure.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_temp_dir.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/format/wal_record.h"
#include "storage/service/wal_group_sync_ticket.h"
#include "storage/service/wal_service.h"

namespace morvex::storage::service {
namespace {

constexpr format::wal::DatabaseIdBytes kDatabaseId{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
constexpr int kCommitters = 8;

// A one-row commit; versions and timestamps rise with `version`.
format::wal::WalRecord make_record(uint64_t version, size_t value_bytes) {
  core::BranchId::Bytes branch_bytes{};
  branch_bytes.fill(0x11);
  const core::BranchId branch(branch_bytes);
  const std::string key_text = "key-" + std::to_string(version % 1000000);
  std::vector<uint8_t> user_key(key_text.begin(), key_text.end());
  user_key.resize(16, '_');
  std::vector<uint8_t> value(value_bytes, static_cast<uint8_t>('a' + version % 26));
  auto key = PhysicalKey::create(branch, SpaceName::from_static("default"), StorageSpaceId(0x20), std::move(user_key));
  std::vector<StorageRow> rows;
  rows.push_back(StorageRow{*std::move(key), std::move(value), core::CommitVersion(version),
                            core::Timestamp(1000 + version), core::Timestamp(0), false});
  auto record = format::wal::WalRecord::create(core::CommitVersion(version), branch, core::Timestamp(1000 + version),
                                               *format::wal::WalCommitPayload::create(std::move(rows)));
  record->set_committed_at(core::Timestamp(2000 + version));
  return *std::move(record);
}

struct OpenWal {
  morvex::bench::BenchTempDir dir;
  std::optional<WalService> wal;
};

std::unique_ptr<OpenWal> open_wal(benchmark::State& state, WalDurabilityPolicy policy) {
  auto open = std::make_unique<OpenWal>();
  if (open->dir.path().empty()) {
    state.SkipWithError("cannot create a temp dir");
    return open;
  }
  auto backend = backend::BackendHandle::shared(std::make_shared<backend::LocalFsBackend>(open->dir.path()));
  WalServiceConfig config;
  config.segment_size = 256ull << 20;
  auto wal = WalService::open(std::move(backend), kDatabaseId, 1, policy, config);
  if (!wal.has_value()) {
    state.SkipWithError(wal.error().to_string().c_str());
    return open;
  }
  open->wal.emplace(std::move(wal).value());
  return open;
}

void report(benchmark::State& state, int64_t records, size_t value_bytes) {
  state.SetBytesProcessed(records * static_cast<int64_t>(value_bytes));
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

// Records are built up front so the loop measures the service, not the builder.
std::vector<format::wal::WalRecord> records_for(size_t count, size_t value_bytes, uint64_t first_version) {
  std::vector<format::wal::WalRecord> records;
  records.reserve(count);
  for (size_t i = 0; i < count; ++i) records.push_back(make_record(first_version + i, value_bytes));
  return records;
}

void BM_WalAppend(benchmark::State& state, WalDurabilityPolicy policy) {
  const auto value_bytes = static_cast<size_t>(state.range(0));
  auto open = open_wal(state, policy);
  if (!open->wal.has_value()) return;
  const size_t batch = 256;
  uint64_t version = 1;
  int64_t appended = 0;
  auto records = records_for(batch, value_bytes, version);
  size_t next = 0;
  for (auto _ : state) {
    if (next == batch) {
      state.PauseTiming();
      records = records_for(batch, value_bytes, version);
      next = 0;
      state.ResumeTiming();
    }
    auto outcome = open->wal->append_commit_record(records[next++]);
    ++version;
    if (!outcome.has_value()) {
      state.SkipWithError(outcome.error().to_string().c_str());
      break;
    }
    ++appended;
  }
  (void)open->wal->flush_pending();
  report(state, appended, value_bytes);
}

// Leader/follower group sync over one append lock: a committer appends its
// record deferring durability, then waits until a sync that began after its
// append finished; the first waiter with no sync in flight runs one.
void BM_WalAppendGroupSync(benchmark::State& state) {
  const auto value_bytes = static_cast<size_t>(state.range(0));
  auto open = open_wal(state, WalDurabilityPolicy::Standard);
  if (!open->wal.has_value()) return;
  WalService& wal = *open->wal;
  const int per_thread = static_cast<int>(state.range(1));

  std::mutex append_lock;
  std::mutex group_lock;
  std::condition_variable synced_cv;
  uint64_t appended_seq = 0;  // guarded by group_lock
  uint64_t synced_seq = 0;    // guarded by group_lock
  bool syncing = false;       // guarded by group_lock
  std::atomic<int64_t> syncs{0};
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> next_version{1};
  int64_t total = 0;

  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<format::wal::WalRecord>> prepared(kCommitters);
    for (int t = 0; t < kCommitters; ++t) {
      for (int i = 0; i < per_thread; ++i) prepared[t].push_back(make_record(next_version++, value_bytes));
    }
    state.ResumeTiming();
    std::vector<std::jthread> threads;
    for (int t = 0; t < kCommitters; ++t) {
      threads.emplace_back([&, t] {
        for (auto& record : prepared[t]) {
          uint64_t mine = 0;
          {
            const std::lock_guard appending(append_lock);
            if (!wal.append_commit_record_deferring_durability(record).has_value()) failed = true;
            const std::lock_guard group(group_lock);
            mine = ++appended_seq;
          }
          std::unique_lock group(group_lock);
          while (synced_seq < mine) {
            if (syncing) {
              synced_cv.wait(group);
              continue;
            }
            syncing = true;
            const uint64_t target = appended_seq;
            group.unlock();
            std::optional<WalGroupSyncTicket> ticket;
            {
              const std::lock_guard appending(append_lock);
              auto taken = wal.begin_group_sync();
              if (taken.has_value()) ticket.emplace(std::move(taken).value());
              else failed = true;
            }
            if (ticket.has_value() && !ticket->sync().has_value()) failed = true;
            ++syncs;
            group.lock();
            synced_seq = std::max(synced_seq, target);
            syncing = false;
            synced_cv.notify_all();
          }
        }
      });
    }
    threads.clear();
    total += static_cast<int64_t>(kCommitters) * per_thread;
    if (failed) {
      state.SkipWithError("a group append or sync failed");
      break;
    }
  }
  report(state, total, value_bytes);
  state.counters["syncs/record"] = total > 0 ? static_cast<double>(syncs.load()) / static_cast<double>(total) : 0;
}

void value_sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("value");
  for (int64_t size : {100, 1024, 65536}) b->Arg(size);
}

void group_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"value", "per_thread"});
  b->Args({100, 250});
  b->Args({1024, 250});
  b->Args({65536, 50});
}

BENCHMARK_CAPTURE(BM_WalAppend, buffered, WalDurabilityPolicy::Standard)->Apply(value_sizes)->UseRealTime();
BENCHMARK_CAPTURE(BM_WalAppend, synced, WalDurabilityPolicy::Always)->Apply(value_sizes)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_WalAppendGroupSync)->Apply(group_sizes)->Iterations(4)->UseRealTime();

}  // namespace
}  // namespace morvex::storage::service
