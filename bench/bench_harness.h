// What every benchmark program shares around its workloads: the refusal of bad
// arguments with a usage line, the common flags (--workload, --num, --dir,
// --budget-mb) beside the program's own, decimal counts, the process's peak
// resident memory and the one result line `NAME ops_per_sec X peak_rss_mb Y`
// that scripts compare across runs. Keeping them here keeps every program's
// flags and output in step.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <span>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::bench {

// The program's name and its usage line (without the leading "usage: ").
struct BenchUsage {
  const char* program;
  const char* synopsis;

  // Bad arguments exit 2, after the problem and the usage line on stderr.
  [[noreturn]] void refuse(const char* problem) const {
    std::fprintf(stderr, "%s: %s\nusage: %s\n", program, problem, synopsis);
    std::exit(2);
  }

  // A refused operation ends the run with exit 1: a figure measured past a
  // failure would mean nothing.
  template <typename Error>
  [[noreturn]] void fail(const char* what, const Error& error) const {
    std::fprintf(stderr, "%s: %s failed: %s\n", program, what, error.to_string().c_str());
    std::exit(1);
  }
};

// A whole decimal number, or the run is refused.
inline uint64_t parse_count(const BenchUsage& usage, const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') usage.refuse("counts must be decimal numbers");
  return value;
}

// The flags most benchmarks take; a missing --num leaves each workload its
// own default.
struct BenchArgs {
  std::string workload;
  std::optional<uint64_t> num;
  std::optional<std::string> dir;
  uint64_t budget_mb = 4096;
  // Whether --budget-mb was given, for programs whose default is no budget
  // at all (the engine's own, derived from the host).
  bool budget_given = false;
};

// Reads `--flag value` pairs into `args`. The common flags fill its
// BenchArgs part; any other flag goes to `extra(flag, value)`, which returns
// whether it knew it. --workload is required.
template <typename ExtraFlag>
void parse_bench_args(const BenchUsage& usage, int argc, char** argv, BenchArgs& args, ExtraFlag&& extra) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) usage.refuse("every flag takes a value");
    const char* value = argv[++i];
    if (flag == "--workload") {
      args.workload = value;
    } else if (flag == "--num") {
      args.num = parse_count(usage, value);
    } else if (flag == "--dir") {
      args.dir = value;
    } else if (flag == "--budget-mb") {
      args.budget_mb = parse_count(usage, value);
      args.budget_given = true;
    } else if (!extra(flag, value)) {
      usage.refuse("unknown flag");
    }
  }
  if (args.workload.empty()) usage.refuse("--workload is required");
}

inline BenchArgs parse_bench_args(const BenchUsage& usage, int argc, char** argv) {
  BenchArgs args;
  parse_bench_args(usage, argc, argv, args, [](std::string_view, const char*) { return false; });
  return args;
}

// Where the run keeps its data, for the line stating the workload.
inline const char* place_of(const BenchArgs& args) { return args.dir ? "durable directory" : "in memory"; }

inline double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

using BenchClock = std::chrono::steady_clock;

inline double seconds_since(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The result line; flushed so a run that dies later still leaves it.
inline void report(std::string_view name, uint64_t ops, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(ops) / seconds : 0;
  std::printf("%.*s ops_per_sec %.0f peak_rss_mb %.1f\n", static_cast<int>(name.size()), name.data(), rate,
              peak_rss_mb());
  std::fflush(stdout);
}

inline void report_since(std::string_view name, uint64_t ops, BenchClock::time_point start) {
  report(name, ops, seconds_since(start));
}

// The 16-byte key of a benchmark row: the zero-padded decimal of its index.
inline std::vector<uint8_t> decimal_key(uint64_t index) {
  // Room for any u64; indexes below 10^16 fill the sixteen bytes exactly.
  char text[24];
  std::snprintf(text, sizeof(text), "%016" PRIu64, index);
  return std::vector<uint8_t>(text, text + 16);
}

// `size` lowercase letters derived from `index` by a xorshift, so values
// neither compress away nor repeat across rows.
inline std::vector<uint8_t> letter_value(uint64_t index, size_t size) {
  std::vector<uint8_t> value(size);
  uint64_t x = index * 0x9E3779B97F4A7C15ull + 1;
  for (auto& byte : value) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<uint8_t>('a' + x % 26);
  }
  return value;
}

// The values LevelDB's db_bench writes, so that both engines store what that
// benchmark's users see: a pool of a little over 1 MiB made of `size`-byte
// pieces, each half printable random bytes and half a repeat of them (so a
// block compresses to about half), handed out in write order and wrapping
// where db_bench wraps. The pool comes from db_bench's own generator and
// seed, so the bytes are the same as its.
class DbBenchValues {
 public:
  explicit DbBenchValues(size_t size) : size_(size) {
    uint32_t seed = 301;  // db_bench's; its generator is a Park-Miller LCG
    const auto uniform = [&seed](uint32_t n) {
      constexpr uint32_t kModulus = 2147483647u;
      const uint64_t product = static_cast<uint64_t>(seed) * 16807u;
      seed = static_cast<uint32_t>((product >> 31) + (product & kModulus));
      if (seed > kModulus) seed -= kModulus;
      return seed % n;
    };
    const size_t raw = std::max<size_t>(1, size / 2);
    while (pool_.size() < 1'048'576) {
      std::vector<uint8_t> random(raw);
      for (auto& byte : random) byte = static_cast<uint8_t>(' ' + uniform(95));
      for (size_t i = 0; i < size; ++i) pool_.push_back(random[i % raw]);
    }
    per_cycle_ = pool_.size() / size_;
  }

  // The value of the `write`-th write (counted from 0) of a run.
  std::span<const uint8_t> at(uint64_t write) const {
    return {pool_.data() + (write % per_cycle_) * size_, size_};
  }

 private:
  size_t size_;
  size_t per_cycle_ = 1;
  std::vector<uint8_t> pool_;
};

// Bytes of the regular files under `dir` whose path `counts`, for the size a
// run leaves on disk (or one kind of file of it). A missing `dir` holds 0.
template <typename Counts>
uint64_t bytes_on_disk_where(const std::string& dir, Counts counts) {
  std::error_code error;
  uint64_t total = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code size_error;
    if (it->is_regular_file(size_error) && counts(it->path())) {
      const uint64_t bytes = it->file_size(size_error);
      if (!size_error) total += bytes;
    }
  }
  return total;
}

// Bytes of every regular file under `dir`.
inline uint64_t bytes_on_disk(const std::string& dir) {
  return bytes_on_disk_where(dir, [](const std::filesystem::path&) { return true; });
}

// What a settled directory holds, by kind: the tables the engine reads
// (`live_table_bytes`), every table file present, reachable or not
// (`table_file_bytes`), the write-ahead log and what waits in quarantine for
// its purge. The split says which part of a size gap the stored format
// explains (tables) and which is only not yet reclaimed (log, garbage).
struct DiskBreakdown {
  uint64_t live_table_bytes = 0;
  uint64_t table_file_bytes = 0;
  uint64_t wal_bytes = 0;
  uint64_t quarantine_bytes = 0;
};

// The line that states how long a run took to settle (flush, background idle)
// and what it left on disk, with its split when the engine gives one;
// bench/storage_compare reads it.
inline void report_settle(double seconds, uint64_t disk_bytes, const std::optional<DiskBreakdown>& split = {}) {
  std::printf("# settle_s %.2f disk_bytes %" PRIu64, seconds, disk_bytes);
  if (split) {
    std::printf(" live_table_bytes %" PRIu64 " table_file_bytes %" PRIu64 " wal_bytes %" PRIu64
                " quarantine_bytes %" PRIu64,
                split->live_table_bytes, split->table_file_bytes, split->wal_bytes, split->quarantine_bytes);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// 0 .. count-1 in an order fixed by `seed`, so runs are comparable.
inline std::vector<uint64_t> shuffled_indexes(uint64_t count, uint64_t seed) {
  std::vector<uint64_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  return order;
}

}  // namespace morvex::bench
