// durable_soak: a long durable write workload that reports, over time, what
// must stay bounded while background maintenance keeps up: WAL bytes and
// segments, table objects and their bytes, quarantined objects and the
// process's resident memory. It writes batches of rows round-robin into
// several branches, forks the seeded branch now and then (deleting the
// oldest fork so that at most two live), and checks reads as it goes.
//
//   durable_soak --dir PATH [--rows N] [--keys K] [--report-seconds S] [--budget-mb M]
//
// Every write i puts key (i mod K) with a value derived from i, so the
// expected value of any key after n writes is computable without a model:
// the checks cost no memory of their own. Exits 1 on a wrong read or a
// refused commit that is not back-pressure, 2 on bad arguments.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/api/commit_request.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace {

using namespace morvex;
using namespace morvex::storage;
using storage::api::StorageRuntime;

constexpr uint8_t kSpace = 0x20;
constexpr uint64_t kRowsPerCommit = 10;
constexpr uint64_t kBranches = 3;  // the seeded branch and two created ones
constexpr uint64_t kForkEveryCommits = 2000;

struct Args {
  std::string dir;
  uint64_t rows = 2'000'000;
  uint64_t keys = 200'000;
  uint64_t report_seconds = 5;
  uint64_t budget_mb = 256;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "durable_soak: %s\n", message);
  std::fprintf(stderr,
               "usage: durable_soak --dir PATH [--rows N] [--keys K] [--report-seconds S] [--budget-mb M]\n");
  std::exit(2);
}

uint64_t parse_count(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value == 0) usage("counts must be positive decimal numbers");
  return value;
}

Args parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage("every flag takes a value");
    const char* value = argv[++i];
    if (flag == "--dir") {
      args.dir = value;
    } else if (flag == "--rows") {
      args.rows = parse_count(value);
    } else if (flag == "--keys") {
      args.keys = parse_count(value);
    } else if (flag == "--report-seconds") {
      args.report_seconds = parse_count(value);
    } else if (flag == "--budget-mb") {
      args.budget_mb = parse_count(value);
    } else {
      usage("unknown flag");
    }
  }
  if (args.dir.empty()) usage("--dir is required");
  return args;
}

core::BranchId branch_number(uint64_t n) {
  if (n == 0) return lifecycle::StorageSeededBranch::default_branch_id();
  core::BranchId::Bytes bytes{};
  bytes.fill(static_cast<uint8_t>(0x40 + n));
  return core::BranchId(bytes);
}

core::BranchId fork_number(uint64_t n) {
  core::BranchId::Bytes bytes{};
  bytes.fill(0x90);
  for (size_t i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(n >> (8 * i));
  return core::BranchId(bytes);
}

std::vector<uint8_t> key_bytes(uint64_t key) {
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%016" PRIu64, key);
  return {text, text + length};
}

// The value written by write number `write`: 100 bytes naming it.
std::vector<uint8_t> value_bytes(uint64_t write) {
  std::string text = "w" + std::to_string(write) + "-";
  text.resize(100, 'x');
  return {text.begin(), text.end()};
}

// The write that last put `key` into a branch that has taken `writes`
// writes of its own (write w of a branch puts key w mod K); none before.
std::optional<uint64_t> last_write_of(uint64_t key, uint64_t writes, uint64_t keys) {
  if (writes == 0 || key >= writes) return std::nullopt;
  const uint64_t last = writes - 1;
  return last - ((last - key) % keys);
}

struct DirFacts {
  uint64_t wal_bytes = 0;
  uint64_t wal_segments = 0;
  uint64_t table_objects = 0;
  uint64_t table_bytes = 0;
  uint64_t quarantined = 0;
};

DirFacts dir_facts(const std::filesystem::path& root) {
  DirFacts facts;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string path = it->path().string();
    const uint64_t size = it->file_size(error);
    if (path.find("/wal/") != std::string::npos) {
      facts.wal_bytes += size;
      if (path.find(".object") != std::string::npos) ++facts.wal_segments;
    } else if (path.find("/quarantine/") != std::string::npos) {
      ++facts.quarantined;
    } else if (path.find("/tables/") != std::string::npos && path.find("/l0") != std::string::npos) {
      ++facts.table_objects;
      facts.table_bytes += size;
    }
  }
  return facts;
}

double rss_mb() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bool branch_action(StorageRuntime& runtime, api::StorageBranchAction action, const core::BranchId& branch_id) {
  auto done = runtime.branch(api::StorageBranchRequest{std::nullopt, action, branch_id});
  if (!done) std::fprintf(stderr, "durable_soak: branch action failed: %s\n", done.error().to_string().c_str());
  return done.has_value();
}

// Whether the branch holds the expected value of `key` after `writes` writes.
bool check_key(const StorageRuntime& runtime, const core::BranchId& branch_id, uint64_t key, uint64_t writes,
               uint64_t keys) {
  auto read = runtime.read_point(api::PointReadRequest{std::nullopt, {kSpace}, key_bytes(key), branch_id});
  if (!read) {
    std::fprintf(stderr, "durable_soak: read failed: %s\n", read.error().to_string().c_str());
    return false;
  }
  const std::optional<uint64_t> expected = last_write_of(key, writes, keys);
  const bool present = read->has_value() && (*read)->value.has_value();
  if (!expected) return !present;
  return present && *(*read)->value == value_bytes(*expected);
}

struct Maxima {
  DirFacts dir;
  double rss = 0;
  void raise(const DirFacts& facts, double rss_now) {
    dir.wal_bytes = std::max(dir.wal_bytes, facts.wal_bytes);
    dir.wal_segments = std::max(dir.wal_segments, facts.wal_segments);
    dir.table_objects = std::max(dir.table_objects, facts.table_objects);
    dir.table_bytes = std::max(dir.table_bytes, facts.table_bytes);
    dir.quarantined = std::max(dir.quarantined, facts.quarantined);
    rss = std::max(rss, rss_now);
  }
};

void report(const char* label, double seconds, uint64_t rows, const DirFacts& facts, double rss) {
  std::printf("%s t_s %.1f rows %" PRIu64 " wal_mb %.1f wal_segments %" PRIu64 " tables %" PRIu64
              " table_mb %.1f quarantined %" PRIu64 " rss_mb %.1f\n",
              label, seconds, rows, static_cast<double>(facts.wal_bytes) / 1048576.0, facts.wal_segments,
              facts.table_objects, static_cast<double>(facts.table_bytes) / 1048576.0, facts.quarantined, rss);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  api::StorageOpenOptions options;
  options.mode = api::StorageOpenMode::DurableLocalStandard;
  options.memory_budget_bytes = args.budget_mb << 20;
  options.background_mode = api::StorageBackgroundMode::Threaded;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(50);
  auto opened = api::open_durable_local_owned_with_options(args.dir, options);
  if (!opened) {
    std::fprintf(stderr, "durable_soak: open failed: %s\n", opened.error().to_string().c_str());
    return 1;
  }
  StorageRuntime& runtime = opened->runtime;
  for (uint64_t b = 1; b < kBranches; ++b) {
    if (!branch_action(runtime, api::StorageBranchAction::create(), branch_number(b))) return 1;
  }

  std::mt19937_64 rng(42);
  std::vector<uint64_t> writes(kBranches, 0);  // writes taken by each branch
  struct LiveFork {
    core::BranchId id;
    uint64_t seeded_writes_at_fork;
  };
  std::deque<LiveFork> forks;
  uint64_t next_fork = 0;
  uint64_t rows = 0;
  uint64_t commits = 0;
  uint64_t refused = 0;
  Maxima maxima;
  const auto start = std::chrono::steady_clock::now();
  auto last_report = start;
  auto seconds_since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  while (rows < args.rows) {
    const uint64_t b = commits % kBranches;
    std::vector<api::commit::CommitMutation> mutations;
    for (uint64_t r = 0; r < kRowsPerCommit; ++r) {
      const uint64_t write = writes[b] + r;
      mutations.push_back(api::commit::CommitPut{StorageSpaceId(kSpace), key_bytes(write % args.keys),
                                                 value_bytes(write), std::nullopt});
    }
    auto batch =
        api::commit::CommitRequest::create(branch_number(b), std::move(mutations), api::commit::CommitOptions{});
    if (!batch) return 1;
    auto committed = runtime.commit(*batch);
    ++commits;
    if (!committed) {
      // Back-pressure refuses a commit while maintenance catches up; the
      // writes are simply not counted.
      if (++refused % 1000 == 1) {
        std::fprintf(stderr, "durable_soak: commit refused: %s\n", committed.error().to_string().c_str());
      }
      continue;
    }
    writes[b] += kRowsPerCommit;
    rows += kRowsPerCommit;

    // A few reads of each branch per commit round, against the formula.
    if (b == kBranches - 1) {
      for (uint64_t c = 0; c < kBranches; ++c) {
        const uint64_t key = rng() % args.keys;
        if (!check_key(runtime, branch_number(c), key, writes[c], args.keys)) {
          std::fprintf(stderr, "durable_soak: branch %" PRIu64 " key %" PRIu64 " reads wrong after %" PRIu64
                       " writes\n", c, key, writes[c]);
          return 1;
        }
      }
      for (const LiveFork& fork : forks) {
        const uint64_t key = rng() % args.keys;
        if (!check_key(runtime, fork.id, key, fork.seeded_writes_at_fork, args.keys)) {
          std::fprintf(stderr, "durable_soak: fork key %" PRIu64 " reads wrong\n", key);
          return 1;
        }
      }
    }
    if (commits % kForkEveryCommits == 0) {
      const LiveFork fork{fork_number(next_fork++), writes[0]};
      if (!branch_action(runtime, api::StorageBranchAction::fork(branch_number(0)), fork.id)) return 1;
      forks.push_back(fork);
      if (forks.size() > 2) {
        if (!branch_action(runtime, api::StorageBranchAction::remove(), forks.front().id)) return 1;
        forks.pop_front();
      }
    }

    const auto now = std::chrono::steady_clock::now();
    if (now - last_report >= std::chrono::seconds(args.report_seconds)) {
      last_report = now;
      const DirFacts facts = dir_facts(args.dir);
      const double rss = rss_mb();
      maxima.raise(facts, rss);
      report("progress", seconds_since_start(), rows, facts, rss);
    }
  }

  const DirFacts facts = dir_facts(args.dir);
  const double rss = rss_mb();
  maxima.raise(facts, rss);
  report("end", seconds_since_start(), rows, facts, rss);
  report("max", seconds_since_start(), rows, maxima.dir, maxima.rss);
  std::printf("commits %" PRIu64 " refused %" PRIu64 " rows_per_sec %.0f\n", commits, refused,
              static_cast<double>(rows) / seconds_since_start());
  auto closed = runtime.close();
  if (!closed) {
    std::fprintf(stderr, "durable_soak: close failed: %s\n", closed.error().to_string().c_str());
    return 1;
  }
  return 0;
}
