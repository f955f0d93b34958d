// open_bench: what a durable database costs to open, after a clean close and
// after a writer was killed mid-write, beside LevelDB opening the same rows in
// the same run. Rows go in as the engine's KV batch put writes them (one
// commit per batch of keys through KvService::put_batch) with default open
// settings, so the open has to replay whatever WAL the default growth policy
// keeps, as a user's would.
//
//   open_bench [--rows N[,N...]] [--batch B] [--opens R] [--kills K] [--kill-after B] [--order seq|random]
//              [--no-leveldb] [--dir PATH]
//
//   --rows    row counts, one database each [1000000]; e.g. 1000000,3000000,10000000
//   --batch   rows per batch put (one commit) [1000]
//   --opens   timed opens after the clean close [3]
//   --kills   kill trials [3]: a child process opens the database, writes
//             batches and is killed with SIGKILL mid-write; the next open is timed
//   --kill-after  batches each killed writer puts before the kill [20]; a
//             large count lets the writer's WAL pass the growth policy's
//             limit, so the kill lands after a checkpoint of a full memtable
//   --order   key order of the load [seq]
//   --dir     keep the databases under PATH (one row count only) and load
//             them only when absent, for profiling an open; else a scratch
//             directory removed at exit
//
// Keys are 16 bytes (zero-padded decimal), values 100 bytes. LevelDB runs
// with its defaults plus a 10-bit bloom filter, writing through WriteBatch of
// the same size. Prints, per row count and engine, the load time, the
// directory size, the clean opens (each one open and close, the open alone
// timed) and the opens after each kill, each as wall time and as the CPU time
// of the opening thread (which a busy machine disturbs less), with Morvex's
// own timing of each step of its last clean open and its last open after a
// kill; then a summary line per row count.
//
// This file has its own main(), which takes precedence over the benchmark
// library's. Writers run as a re-executed copy of this program (`--child`),
// so neither engine's threads are forked.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_harness.h"
#include "bench_temp_dir.h"
#include "engine/api/database.h"
#include "storage/lifecycle/open_step_times.h"

#ifdef MORVEX_OPEN_BENCH_LEVELDB
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>
#endif

namespace open_bench {

using namespace morvex;
using namespace morvex::engine;

constexpr size_t kValueBytes = 100;

// `value` with `digits` after the point, however large it is.
std::string fixed_text(double value, int digits) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(digits) << value;
  return out.str();
}

struct Args {
  std::vector<uint64_t> rows{1'000'000};
  uint64_t batch = 1000;
  uint64_t opens = 3;
  uint64_t kills = 3;
  uint64_t kill_after = 20;
  bool random_order = false;
  bool leveldb = true;
  std::string dir;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "open_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class E>
[[noreturn]] void die(const std::string& what, const E& error) {
  die(what + ": " + error.to_string());
}

uint64_t count_of(const char* text) {
  char* end = nullptr;
  const uint64_t value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') die(std::string("not a count: ") + text);
  return value;
}

std::vector<uint64_t> counts_of(std::string_view text) {
  std::vector<uint64_t> counts;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    counts.push_back(count_of(std::string(text.substr(0, comma)).c_str()));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return counts;
}

// The load order: ascending, or a fixed shuffle.
std::vector<uint64_t> load_order(uint64_t rows, bool random_order) {
  if (random_order) return bench::shuffled_indexes(rows, 301);
  std::vector<uint64_t> order(rows);
  for (uint64_t i = 0; i < rows; ++i) order[i] = i;
  return order;
}

double ms_since(bench::BenchClock::time_point start) { return bench::seconds_since(start) * 1000.0; }

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct OpenTime {
  double wall_ms = 0;
  double cpu_ms = 0;
  std::string steps;  // the engine's own timing of its open steps, when it keeps one
};

double directory_mb(const std::string& path) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  }
  return static_cast<double>(bytes) / (1 << 20);
}

// --- the two engines, behind the same three calls ---

class MorvexDb {
 public:
  explicit MorvexDb(const std::string& path) {
    auto opened = api::Database::open_local(path, api::DatabaseOpenSettings{});
    if (!opened) die("morvex open", opened.error());
    db_ = std::move(opened).value();
    auto kv = db_->kv(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("bench").value());
    if (!kv) die("morvex kv view", kv.error());
    kv_.emplace(std::move(kv).value());
  }

  void put_batch(const std::vector<uint64_t>& order, size_t first, size_t count, uint64_t salt) {
    std::vector<std::pair<data::kv::KvKey, data::kv::KvValue>> pairs;
    pairs.reserve(count);
    for (size_t i = first; i < first + count; ++i) {
      pairs.emplace_back(data::kv::KvKey::create(bench::decimal_key(order[i])).value(),
                         bench::letter_value(order[i] + salt, kValueBytes));
    }
    auto put = kv_->put_batch(std::move(pairs));
    if (!put) die("morvex batch put", put.error());
  }

  bool has(uint64_t index) {
    auto read = kv_->get_versioned(data::kv::KvKey::create(bench::decimal_key(index)).value());
    if (!read) die("morvex read", read.error());
    return read->has_value();
  }

  // What each step of the open just made took, as "step ms; ...".
  static std::string open_steps() {
    std::string text;
    for (const storage::lifecycle::OpenStepTime& step : storage::lifecycle::last_open_step_times()) {
      const std::string ms = " " + fixed_text(static_cast<double>(step.micros) / 1000.0, 1) + " ms";
      text += "\n#       " + step.step + ms;
    }
    return text;
  }

  void close() {
    kv_.reset();
    auto closed = db_->close();
    if (!closed) die("morvex close", closed.error());
  }

 private:
  std::unique_ptr<api::Database> db_;
  std::optional<data::kv::KvService> kv_;
};

#ifdef MORVEX_OPEN_BENCH_LEVELDB
class LevelDb {
 public:
  explicit LevelDb(const std::string& path) : filter_(leveldb::NewBloomFilterPolicy(10)) {
    leveldb::Options options;
    options.create_if_missing = true;
    options.filter_policy = filter_.get();
    leveldb::DB* db = nullptr;
    check("leveldb open", leveldb::DB::Open(options, path, &db));
    db_.reset(db);
  }

  void put_batch(const std::vector<uint64_t>& order, size_t first, size_t count, uint64_t salt) {
    leveldb::WriteBatch batch;
    for (size_t i = first; i < first + count; ++i) {
      const auto key = bench::decimal_key(order[i]);
      const auto value = bench::letter_value(order[i] + salt, kValueBytes);
      batch.Put(slice(key), slice(value));
    }
    check("leveldb write", db_->Write(leveldb::WriteOptions(), &batch));
  }

  bool has(uint64_t index) {
    std::string value;
    const auto key = bench::decimal_key(index);
    const leveldb::Status status = db_->Get(leveldb::ReadOptions(), slice(key), &value);
    if (status.IsNotFound()) return false;
    check("leveldb read", status);
    return true;
  }

  static std::string open_steps() { return {}; }

  void close() { db_.reset(); }

 private:
  static leveldb::Slice slice(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  static void check(const char* what, const leveldb::Status& status) {
    if (!status.ok()) die(std::string(what) + ": " + status.ToString());
  }

  std::unique_ptr<const leveldb::FilterPolicy> filter_;
  std::unique_ptr<leveldb::DB> db_;
};
#endif

template <class Db>
void load(const std::string& path, const std::vector<uint64_t>& order, uint64_t batch, uint64_t salt) {
  Db db(path);
  for (size_t first = 0; first < order.size(); first += batch) {
    db.put_batch(order, first, std::min<size_t>(batch, order.size() - first), salt);
  }
  db.close();
}

// One open timed; the first and last rows are read back before the close so
// that an open that lost them is not counted as fast.
template <class Db>
OpenTime timed_open(const std::string& path, uint64_t rows) {
  const double cpu_start = thread_cpu_ms();
  const auto start = bench::BenchClock::now();
  Db db(path);
  const OpenTime time{ms_since(start), thread_cpu_ms() - cpu_start, Db::open_steps()};
  if (!db.has(0) || !db.has(rows - 1)) die("a loaded row is missing after the open of " + path);
  db.close();
  return time;
}

// --- the killed writer ---

// The child: opens the database and rewrites random batches of the loaded
// rows until killed, telling the parent through `ready_fd` once `warm`
// batches are in, so the kill lands in the middle of steady writing.
template <class Db>
[[noreturn]] void child_writer(const std::string& path, uint64_t rows, uint64_t batch, uint64_t warm, int ready_fd) {
  Db db(path);
  std::vector<uint64_t> order(batch);
  std::mt19937_64 random(static_cast<uint64_t>(::getpid()));
  for (uint64_t round = 0;; ++round) {
    for (auto& index : order) index = random() % rows;
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    db.put_batch(order, 0, order.size(), round + 1);
    order.resize(batch);
    if (round + 1 == warm) {
      const char byte = 'r';
      if (::write(ready_fd, &byte, 1) != 1) std::_Exit(3);
    }
  }
}

// Starts this program again as the writer, waits until it is writing, lets
// it write a little longer and kills it.
void kill_writer_mid_write(const char* self, const char* engine, const std::string& path, uint64_t rows, uint64_t batch,
                           uint64_t warm) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) die("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string fd = std::to_string(pipe_fds[1]);
    const std::string rows_text = std::to_string(rows);
    const std::string batch_text = std::to_string(batch);
    const std::string warm_text = std::to_string(warm);
    ::execl(self, self, "--child", engine, path.c_str(), rows_text.c_str(), batch_text.c_str(), warm_text.c_str(),
            fd.c_str(), static_cast<char*>(nullptr));
    std::_Exit(4);
  }
  ::close(pipe_fds[1]);
  char byte = 0;
  const bool ready = ::read(pipe_fds[0], &byte, 1) == 1;
  ::close(pipe_fds[0]);
  if (ready) ::usleep(50'000);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ready) die(std::string(engine) + " writer ended before it was writing");
}

// --- reporting ---

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string listed(const std::vector<OpenTime>& times) {
  std::string text;
  for (const OpenTime& t : times) {
    if (!text.empty()) text += ", ";
    text += fixed_text(t.wall_ms, 0) + " (cpu " + fixed_text(t.cpu_ms, 0) + ")";
  }
  return text;
}

double median_wall(const std::vector<OpenTime>& times) {
  std::vector<double> values;
  for (const OpenTime& t : times) values.push_back(t.wall_ms);
  return median(values);
}

double median_cpu(const std::vector<OpenTime>& times) {
  std::vector<double> values;
  for (const OpenTime& t : times) values.push_back(t.cpu_ms);
  return median(values);
}

struct EngineFigures {
  double clean_ms = 0;
  double clean_cpu_ms = 0;
  double killed_ms = 0;
  double killed_cpu_ms = 0;
  double killed_worst_ms = 0;
};

template <class Db>
EngineFigures run_engine(const char* self, const char* name, const Args& args, uint64_t rows,
                         const std::string& path) {
  const auto load_start = bench::BenchClock::now();
  if (!std::filesystem::exists(path)) load<Db>(path, load_order(rows, args.random_order), args.batch, 0);
  const double load_s = bench::seconds_since(load_start);
  std::printf("# %s %" PRIu64 " rows: loaded in %.1f s, directory %.0f MB\n", name, rows, load_s,
              directory_mb(path));
  std::fflush(stdout);

  std::vector<OpenTime> clean;
  for (uint64_t i = 0; i < args.opens; ++i) clean.push_back(timed_open<Db>(path, rows));
  std::printf("#   %s clean opens ms: %s\n", name, listed(clean).c_str());
  if (!clean.empty() && !clean.back().steps.empty()) {
    std::printf("#     steps of the last clean open:%s\n", clean.back().steps.c_str());
  }
  std::fflush(stdout);

  std::vector<OpenTime> killed;
  for (uint64_t i = 0; i < args.kills; ++i) {
    kill_writer_mid_write(self, name, path, rows, args.batch, args.kill_after);
    killed.push_back(timed_open<Db>(path, rows));
  }
  std::printf("#   %s opens after a kill ms: %s (directory %.0f MB)\n", name, listed(killed).c_str(),
              directory_mb(path));
  if (!killed.empty() && !killed.back().steps.empty()) {
    std::printf("#     steps of the last open after a kill:%s\n", killed.back().steps.c_str());
  }
  std::fflush(stdout);
  EngineFigures figures{median_wall(clean), median_cpu(clean), median_wall(killed), median_cpu(killed), 0};
  for (const OpenTime& t : killed) figures.killed_worst_ms = std::max(figures.killed_worst_ms, t.wall_ms);
  return figures;
}

Args parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--no-leveldb") {
      args.leveldb = false;
      continue;
    }
    if (i + 1 >= argc) die("missing value after " + std::string(flag));
    const char* value = argv[++i];
    if (flag == "--rows") {
      args.rows = counts_of(value);
    } else if (flag == "--batch") {
      args.batch = std::max<uint64_t>(1, count_of(value));
    } else if (flag == "--opens") {
      args.opens = count_of(value);
    } else if (flag == "--kills") {
      args.kills = count_of(value);
    } else if (flag == "--kill-after") {
      args.kill_after = std::max<uint64_t>(1, count_of(value));
    } else if (flag == "--dir") {
      args.dir = value;
    } else if (flag == "--order") {
      if (std::string_view(value) != "seq" && std::string_view(value) != "random") die("--order is seq or random");
      args.random_order = std::string_view(value) == "random";
    } else {
      die("unknown flag " + std::string(flag));
    }
  }
  for (uint64_t rows : args.rows) {
    if (rows == 0) die("--rows must be positive");
  }
  if (!args.dir.empty() && args.rows.size() != 1) die("--dir takes one row count");
  return args;
}

}  // namespace open_bench

int main(int argc, char** argv) {
  using namespace open_bench;
  if (argc == 8 && std::string_view(argv[1]) == "--child") {
    const std::string_view engine = argv[2];
    const uint64_t rows = count_of(argv[4]), batch = count_of(argv[5]), warm = count_of(argv[6]);
    const int fd = static_cast<int>(count_of(argv[7]));
#ifdef MORVEX_OPEN_BENCH_LEVELDB
    if (engine == "leveldb") child_writer<LevelDb>(argv[3], rows, batch, warm, fd);
#endif
    if (engine == "morvex") child_writer<MorvexDb>(argv[3], rows, batch, warm, fd);
    die("unknown child engine");
  }
  const Args args = parse(argc, argv);
#ifndef MORVEX_OPEN_BENCH_LEVELDB
  if (args.leveldb) std::fprintf(stderr, "open_bench: built without LevelDB: Morvex alone\n");
#endif
  std::printf("# open_bench: %" PRIu64 "-row batch puts, %s keys, %zu-byte values; %" PRIu64 " clean opens, %" PRIu64
              " kill trials after %" PRIu64 " batches; load average %.2f\n",
              args.batch, args.random_order ? "shuffled" : "ascending", kValueBytes, args.opens, args.kills,
              args.kill_after,
              [] {
                double load[1] = {0};
                return ::getloadavg(load, 1) == 1 ? load[0] : 0.0;
              }());
  std::fflush(stdout);
  for (uint64_t rows : args.rows) {
    bench::BenchTempDir scratch;
    const std::string base = args.dir.empty() ? scratch.path() : args.dir;
    if (base.empty()) die("no scratch directory");
    const EngineFigures morvex = run_engine<MorvexDb>(argv[0], "morvex", args, rows, base + "/morvex");
    EngineFigures peer;
    bool have_peer = false;
#ifdef MORVEX_OPEN_BENCH_LEVELDB
    if (args.leveldb) {
      peer = run_engine<LevelDb>(argv[0], "leveldb", args, rows, base + "/leveldb");
      have_peer = true;
    }
#endif
    std::printf("open rows %" PRIu64 " morvex_clean_ms %.0f (cpu %.0f) morvex_killed_ms %.0f (cpu %.0f, worst %.0f)",
                rows, morvex.clean_ms, morvex.clean_cpu_ms, morvex.killed_ms, morvex.killed_cpu_ms,
                morvex.killed_worst_ms);
    if (have_peer) {
      std::printf(" leveldb_clean_ms %.1f (cpu %.1f) leveldb_killed_ms %.1f (cpu %.1f, worst %.1f) ratio_clean %.1f "
                  "ratio_killed %.1f",
                  peer.clean_ms, peer.clean_cpu_ms, peer.killed_ms, peer.killed_cpu_ms, peer.killed_worst_ms,
                  peer.clean_ms > 0 ? morvex.clean_ms / peer.clean_ms : 0.0,
                  peer.killed_ms > 0 ? morvex.killed_ms / peer.killed_ms : 0.0);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
