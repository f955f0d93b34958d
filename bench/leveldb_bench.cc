// leveldb_bench: storage_bench's workloads run through LevelDB, the yardstick
// that bench/storage_compare sets our durable figures beside. It takes the
// same flags, generates the same keys and values in the same order from the
// same seeds, and prints the same `NAME ops_per_sec X peak_rss_mb Y` line, so
// that a ratio of the two lines compares the engines and nothing else.
//
//   leveldb_bench --workload NAME [--num N] [--dir PATH] [--threads T] [--budget-mb M]
//                 [--values dbbench|letters] [--settings S] [--settle S]
//
// LevelDB runs with its defaults (4 MB write buffer, 8 MB block cache, its
// own compression) plus a 10-bit-per-key bloom filter; every write goes
// through its log, and only fillsync and fillsync8 sync each write. Without
// --dir the database lives in a scratch directory removed at exit (LevelDB
// has no in-memory mode of its own). --budget-mb, --settings and --settle are
// accepted so that one command line serves both programs, and ignored:
// LevelDB sizes itself and has one settle. Values are db_bench's (half
// compressible) unless `--values letters`.
// Every run settles after its fill, untimed, as storage_bench does, and the
// read workloads read after it: the memtable is flushed (a CompactRange over a range above every key,
// which writes the memtable out and merges nothing else), then the wait lasts
// until level 0 is below LevelDB's compaction trigger of 4 files and
// `leveldb.stats` has not changed for three polls 50 ms apart, which is when
// its background compactions have finished. The settle time (quiet window
// included) and the bytes then on disk are printed on a
// `# settle_s S disk_bytes B` line.
//
// This file has its own main(); it links LevelDB only, none of our libraries.
#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "bench_temp_dir.h"

namespace leveldb_bench {

using namespace morvex;

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;
// storage_bench's seeds: the fill order of fillrandom and of the fills before
// the reads, and the sequence of keys that the reads and seeks ask for.
constexpr uint64_t kFillSeed = 301;
constexpr uint64_t kReadSeed = 17;
// Puts per write batch of fillbatch, as in db_bench.
constexpr uint64_t kBatchPuts = 1'000;

struct Args : bench::BenchArgs {
  uint64_t threads = 8;
  bool letters = false;
};

constexpr bench::BenchUsage kUsage{
    "leveldb_bench",
    "leveldb_bench --workload fillseq|fillrandom|fillbatch|fillsync|fillsync8|readrandom|seekrandom|scanall [--num N] "
    "[--dir PATH] [--threads T] [--budget-mb M] [--values dbbench|letters] [--settings S] [--settle S]"};

// LevelDB reports failures as a Status; the harness wants a to_string().
struct StatusText {
  const leveldb::Status& status;
  std::string to_string() const { return status.ToString(); }
};

void check(const char* what, const leveldb::Status& status) {
  if (!status.ok()) kUsage.fail(what, StatusText{status});
}

Args parse(int argc, char** argv) {
  Args args;
  bench::parse_bench_args(kUsage, argc, argv, args, [&](std::string_view flag, const char* value) {
    if (flag == "--threads") {
      args.threads = std::max<uint64_t>(1, bench::parse_count(kUsage, value));
    } else if (flag == "--values") {
      const std::string_view v = value;
      if (v != "dbbench" && v != "letters") kUsage.refuse("--values takes dbbench or letters");
      args.letters = v == "letters";
    } else if (flag == "--settings" || flag == "--settle") {
      // storage_bench's knobs; LevelDB has its defaults and one settle.
    } else {
      return false;
    }
    return true;
  });
  return args;
}

// The database and what its options point at, which must outlive it.
class BenchDb {
 public:
  BenchDb(const std::string& path, bool letters)
      : path_(path), letters_(letters), filter_(leveldb::NewBloomFilterPolicy(10)) {
    leveldb::Options options;
    options.create_if_missing = true;
    // A figure measured on top of someone's existing data would mean nothing.
    options.error_if_exists = true;
    options.filter_policy = filter_.get();
    leveldb::DB* db = nullptr;
    check("open", leveldb::DB::Open(options, path, &db));
    db_.reset(db);
  }

  // The `write`-th write of the run, of the key with index `index`.
  void put(uint64_t write, uint64_t index, bool sync) {
    const std::vector<uint8_t> key = bench::decimal_key(index);
    leveldb::WriteOptions options;
    options.sync = sync;
    if (letters_) {
      const std::vector<uint8_t> value = bench::letter_value(index, kValueBytes);
      check("put", db_->Put(options, slice(key), slice(value)));
    } else {
      const auto value = values().at(write);
      check("put", db_->Put(options, slice(key), {reinterpret_cast<const char*>(value.data()), value.size()}));
    }
  }

  // The writes [first, first + count) of the run, of the keys order[write], in one write batch.
  void put_batch(const std::vector<uint64_t>& order, uint64_t first, uint64_t count) {
    leveldb::WriteBatch batch;
    for (uint64_t write = first; write < first + count; ++write) {
      const std::vector<uint8_t> key = bench::decimal_key(order[write]);
      if (letters_) {
        batch.Put(slice(key), slice(bench::letter_value(order[write], kValueBytes)));
      } else {
        const auto value = values().at(write);
        batch.Put(slice(key), {reinterpret_cast<const char*>(value.data()), value.size()});
      }
    }
    check("write", db_->Write(leveldb::WriteOptions(), &batch));
  }

  bool get(uint64_t index, std::string& value) {
    const std::vector<uint8_t> key = bench::decimal_key(index);
    const leveldb::Status status = db_->Get(leveldb::ReadOptions(), slice(key), &value);
    if (status.IsNotFound()) return false;
    check("get", status);
    return true;
  }

  // Whether a level above the last is at or over LevelDB's own byte limit for
  // it (10 MiB for level 1, ten times more for each level below), so that a
  // compaction of it is due or running: its statistics change only when it
  // ends, so a long one looks idle to them. Level 0's trigger is its file
  // count, tested by the caller.
  bool compaction_pending() {
    std::string tables;
    db_->GetProperty("leveldb.sstables", &tables);
    // Lines are "--- level N ---" and then " number:bytes[smallest .. largest]" per file.
    std::vector<uint64_t> level_bytes;
    size_t level = 0;
    size_t at = 0;
    while (at < tables.size()) {
      const size_t end = std::min(tables.find('\n', at), tables.size());
      const std::string_view line(tables.data() + at, end - at);
      at = end + 1;
      if (line.starts_with("--- level ")) {
        level = std::stoul(std::string(line.substr(10)));
        if (level_bytes.size() <= level) level_bytes.resize(level + 1, 0);
        continue;
      }
      const size_t colon = line.find(':');
      const size_t bracket = line.find('[');
      if (colon == std::string_view::npos || bracket == std::string_view::npos || bracket <= colon + 1) continue;
      if (level_bytes.size() <= level) level_bytes.resize(level + 1, 0);
      level_bytes[level] += std::stoull(std::string(line.substr(colon + 1, bracket - colon - 1)));
    }
    constexpr size_t kLevels = 7;  // LevelDB's level count; its last level has no limit
    double limit = 10.0 * 1048576.0;
    for (size_t i = 1; i + 1 < kLevels; ++i, limit *= 10) {
      if (i < level_bytes.size() && static_cast<double>(level_bytes[i]) >= limit) return true;
    }
    return false;
  }

  // Flushes the memtable and waits for background compactions to end;
  // returns the seconds it took.
  double settle() {
    const auto start = bench::BenchClock::now();
    const leveldb::Slice above_every_key("~");
    db_->CompactRange(&above_every_key, &above_every_key);
    std::string last;
    for (int quiet = 0; quiet < 3;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string stats;
      std::string level0;
      db_->GetProperty("leveldb.stats", &stats);
      db_->GetProperty("leveldb.num-files-at-level0", &level0);
      quiet = stats == last && std::stoul(level0) < 4 && !compaction_pending() ? quiet + 1 : 0;
      last = std::move(stats);
    }
    const double seconds = bench::seconds_since(start);
    // LevelDB deletes the files a compaction made obsolete inside it, so every
    // table file left is one it reads; nothing waits in a quarantine.
    const auto with_extension = [](std::initializer_list<std::string_view> extensions) {
      return [extensions](const std::filesystem::path& path) {
        const std::string extension = path.extension().string();
        return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
      };
    };
    bench::DiskBreakdown split;
    split.table_file_bytes = bench::bytes_on_disk_where(path_, with_extension({".ldb", ".sst"}));
    split.live_table_bytes = split.table_file_bytes;
    split.wal_bytes = bench::bytes_on_disk_where(path_, with_extension({".log"}));
    bench::report_settle(seconds, bench::bytes_on_disk(path_), split);
    return seconds;
  }

  // Visits the rows from `index` on, at most `limit` of them, and returns the
  // bytes seen. Rows are read where they lie, as LevelDB's own benchmark
  // reads them: copying them out would measure the allocator, not the engine.
  uint64_t seek(uint64_t index, uint64_t limit) {
    const std::vector<uint8_t> key = bench::decimal_key(index);
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    uint64_t bytes = 0;
    uint64_t rows = 0;
    for (it->Seek(slice(key)); it->Valid() && rows < limit; it->Next(), ++rows) bytes += touch(*it);
    check("seek", it->status());
    return bytes;
  }

  // Visits every row in key order; returns how many there were.
  uint64_t scan_all(uint64_t& bytes) {
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    uint64_t rows = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next(), ++rows) bytes += touch(*it);
    check("scan", it->status());
    return rows;
  }

 private:
  // The row's sizes and its last value byte, so the read cannot be skipped.
  static uint64_t touch(const leveldb::Iterator& it) {
    const leveldb::Slice value = it.value();
    return it.key().size() + value.size() + (value.empty() ? 0 : static_cast<uint8_t>(value[value.size() - 1]));
  }

  static const bench::DbBenchValues& values() {
    static const bench::DbBenchValues pool(kValueBytes);
    return pool;
  }

  static leveldb::Slice slice(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  std::string path_;
  bool letters_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_;
  std::unique_ptr<leveldb::DB> db_;
};

void fill(BenchDb& db, const std::vector<uint64_t>& order) {
  for (uint64_t write = 0; write < order.size(); ++write) db.put(write, order[write], false);
}

int run(const Args& args, const std::string& path) {
  const std::string& name = args.workload;

  if (name == "fillseq" || name == "fillrandom") {
    const uint64_t n = args.num.value_or(1'000'000);
    std::printf("# %s: %" PRIu64 " single-put writes, %zu-byte keys, %zu-byte values, leveldb, no sync per write\n",
                name.c_str(), n, kKeyBytes, kValueBytes);
    BenchDb db(path, args.letters);
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (name == "fillrandom") order = bench::shuffled_indexes(n, kFillSeed);
    const auto start = bench::BenchClock::now();
    fill(db, order);
    const double seconds = bench::seconds_since(start);
    db.settle();
    bench::report(name, n, seconds);
    return 0;
  }

  if (name == "fillbatch") {
    const uint64_t n = args.num.value_or(1'000'000);
    std::printf("# fillbatch: %" PRIu64 " puts in ascending key order, %" PRIu64
                " per write batch, %zu-byte keys, %zu-byte values, leveldb, no sync per write\n",
                n, kBatchPuts, kKeyBytes, kValueBytes);
    BenchDb db(path, args.letters);
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    const auto start = bench::BenchClock::now();
    for (uint64_t first = 0; first < n; first += kBatchPuts) {
      db.put_batch(order, first, std::min(kBatchPuts, n - first));
    }
    const double seconds = bench::seconds_since(start);
    db.settle();
    bench::report(name, n, seconds);
    return 0;
  }

  if (name == "fillsync" || name == "fillsync8") {
    const bool threaded = name == "fillsync8";
    const uint64_t threads = threaded ? args.threads : 1;
    const uint64_t n = args.num.value_or(threaded ? 80'000 : 10'000);
    std::printf("# %s: %" PRIu64 " single-put writes over %" PRIu64
                " thread(s), each synced before it returns, %zu-byte keys, %zu-byte values, leveldb\n",
                name.c_str(), n, threads, kKeyBytes, kValueBytes);
    BenchDb db(path, args.letters);
    std::atomic<uint64_t> next{0};
    const auto start = bench::BenchClock::now();
    {
      std::vector<std::jthread> workers;
      for (uint64_t t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
          for (uint64_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) db.put(i, i, true);
        });
      }
    }
    const double seconds = bench::seconds_since(start);
    db.settle();
    bench::report(name, n, seconds);
    return 0;
  }

  if (name == "readrandom" || name == "seekrandom" || name == "scanall") {
    const uint64_t n = args.num.value_or(1'000'000);
    BenchDb db(path, args.letters);
    fill(db, bench::shuffled_indexes(n, kFillSeed));
    const double settled = db.settle();
    std::mt19937_64 random(kReadSeed);
    if (name == "readrandom") {
      std::printf("# readrandom: %" PRIu64 " random point reads over %" PRIu64 " keys, leveldb, settled in %.2f s\n", n,
                  n, settled);
      uint64_t found = 0;
      std::string value;
      const auto start = bench::BenchClock::now();
      for (uint64_t i = 0; i < n; ++i) found += db.get(random() % n, value) ? 1 : 0;
      const double seconds = bench::seconds_since(start);
      if (found != n) std::fprintf(stderr, "leveldb_bench: only %" PRIu64 " of %" PRIu64 " keys found\n", found, n);
      bench::report(name, n, seconds);
    } else if (name == "seekrandom") {
      const uint64_t seeks = std::max<uint64_t>(1, n / 10);
      std::printf("# seekrandom: %" PRIu64 " seeks each reading 10 rows, over %" PRIu64
                  " keys, leveldb, settled in %.2f s\n",
                  seeks, n, settled);
      uint64_t bytes = 0;
      const auto start = bench::BenchClock::now();
      for (uint64_t i = 0; i < seeks; ++i) bytes += db.seek(random() % n, 10);
      const double seconds = bench::seconds_since(start);
      if (bytes == 0) std::fprintf(stderr, "leveldb_bench: the seeks found no rows\n");
      bench::report(name, seeks, seconds);
    } else {
      std::printf("# scanall: one full scan of %" PRIu64
                  " keys (rate in rows per second), leveldb, settled in %.2f s\n",
                  n, settled);
      const auto start = bench::BenchClock::now();
      uint64_t bytes = 0;
      const uint64_t rows = db.scan_all(bytes);
      const double seconds = bench::seconds_since(start);
      if (rows != n || bytes == 0) {
        std::fprintf(stderr, "leveldb_bench: scan returned %" PRIu64 " of %" PRIu64 " rows\n", rows, n);
      }
      bench::report(name, rows, seconds);
    }
    return 0;
  }

  kUsage.refuse("unknown workload");
}

}  // namespace leveldb_bench

int main(int argc, char** argv) {
  const leveldb_bench::Args args = leveldb_bench::parse(argc, argv);
  if (args.dir) return leveldb_bench::run(args, *args.dir);
  const morvex::bench::BenchTempDir scratch;
  if (scratch.path().empty()) leveldb_bench::kUsage.refuse("no scratch directory could be made");
  return leveldb_bench::run(args, scratch.path() + "/db");
}
