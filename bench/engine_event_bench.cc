// engine_event_bench: throughput of the engine's event log over a whole
// database (control plane, persistence bridge and storage): appends, each
// hashed and chained after the log's metadata, and the verification of a
// whole chain, which decodes every event and recomputes its hash. Payloads
// are JSON objects of about 200 bytes of compact text.
//
//   engine_event_bench --workload append|batch_append|verify_chain [--num N] [--dir PATH] [--budget-mb M]
//
//   append        N single appends, one commit each [100,000]
//   batch_append  N events in batches of 2,000, one commit per batch [1,000,000]
//   verify_chain  one verification of a log of N events (filled in batches) [1,000,000];
//                 the rate is events verified per second
// Without --dir the database is in memory; with --dir it is a durable
// directory with standard durability. Only the workload's own phase is
// timed. Prints `NAME ops_per_sec X peak_rss_mb Y` after a line stating the
// workload.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/database.h"

namespace {

using namespace morvex;
using namespace morvex::engine;
using data::event::EventBatchAppendEntry;
using data::event::EventService;

constexpr uint64_t kBatch = 2000;

struct Args {
  std::string workload;
  std::optional<uint64_t> num;
  std::optional<std::string> dir;
  uint64_t budget_mb = 4096;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "engine_event_bench: %s\n", message);
  std::fprintf(stderr,
               "usage: engine_event_bench --workload append|batch_append|verify_chain [--num N] [--dir PATH] "
               "[--budget-mb M]\n");
  std::exit(2);
}

uint64_t parse_count(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') usage("counts must be decimal numbers");
  return value;
}

Args parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) usage("every flag takes a value");
    const char* value = argv[++i];
    if (flag == "--workload") {
      args.workload = value;
    } else if (flag == "--num") {
      args.num = parse_count(value);
    } else if (flag == "--dir") {
      args.dir = value;
    } else if (flag == "--budget-mb") {
      args.budget_mb = parse_count(value);
    } else {
      usage("unknown flag");
    }
  }
  if (args.workload.empty()) usage("--workload is required");
  return args;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

[[noreturn]] void fail(const char* what, const diagnostics::EngineError& error) {
  std::fprintf(stderr, "engine_event_bench: %s failed: %s\n", what, error.to_string().c_str());
  std::exit(1);
}

// About 200 bytes of compact text: {"amount":...,"customer":"...","note":"...","order":...}
nlohmann::json payload_of(uint64_t index) {
  return nlohmann::json{{"order", index},
                        {"amount", index % 10'000},
                        {"customer", "customer-" + std::to_string(index % 977)},
                        {"note", std::string(120, static_cast<char>('a' + index % 26))}};
}

const char* type_of(uint64_t index) {
  static const char* kTypes[] = {"order_created", "order_paid", "order_shipped", "order_closed"};
  return kTypes[index % 4];
}

std::unique_ptr<api::Database> open_database(const Args& args) {
  api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = args.budget_mb << 20;
  auto opened = args.dir ? api::Database::open_local(*args.dir, settings) : api::Database::open_cache(settings);
  if (!opened) fail("open", opened.error());
  return std::move(opened).value();
}

EventService events_of(api::Database& db) {
  auto service =
      db.events(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("bench").value());
  if (!service) fail("events view", service.error());
  return std::move(service).value();
}

void fill_in_batches(const EventService& events, uint64_t n) {
  for (uint64_t done = 0; done < n;) {
    std::vector<EventBatchAppendEntry> batch;
    const uint64_t size = std::min(kBatch, n - done);
    batch.reserve(size);
    for (uint64_t i = 0; i < size; ++i) batch.push_back(EventBatchAppendEntry::make(type_of(done + i), payload_of(done + i)));
    auto appended = events.batch_append(batch);
    if (!appended) fail("batch append", appended.error());
    done += size;
  }
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(const std::string& name, uint64_t ops, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(ops) / seconds : 0;
  std::printf("%s ops_per_sec %.0f peak_rss_mb %.1f\n", name.c_str(), rate, peak_rss_mb());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  const std::string& name = args.workload;
  const char* where = args.dir ? "durable directory" : "in memory";

  if (name == "append") {
    const uint64_t n = args.num.value_or(100'000);
    std::printf("# append: %" PRIu64 " single EventService appends, one commit each, ~200-byte payloads, %s\n", n,
                where);
    auto db = open_database(args);
    const auto events = events_of(*db);
    const auto start = Clock::now();
    for (uint64_t i = 0; i < n; ++i) {
      auto payload = data::event::EventPayload::create(payload_of(i));
      if (!payload) fail("payload", payload.error());
      auto appended = events.append(data::event::EventType::create(type_of(i)).value(), std::move(payload).value());
      if (!appended) fail("append", appended.error());
    }
    report(name, n, seconds_since(start));
    return 0;
  }

  if (name == "batch_append") {
    const uint64_t n = args.num.value_or(1'000'000);
    std::printf("# batch_append: %" PRIu64 " events in batches of %" PRIu64 ", ~200-byte payloads, %s\n", n, kBatch,
                where);
    auto db = open_database(args);
    const auto events = events_of(*db);
    const auto start = Clock::now();
    fill_in_batches(events, n);
    report(name, n, seconds_since(start));
    return 0;
  }

  if (name == "verify_chain") {
    const uint64_t n = args.num.value_or(1'000'000);
    auto db = open_database(args);
    const auto events = events_of(*db);
    fill_in_batches(events, n);
    std::printf("# verify_chain: one verification of %" PRIu64 " events, ~200-byte payloads, %s\n", n, where);
    const auto start = Clock::now();
    auto report_outcome = events.verify_chain();
    const double seconds = seconds_since(start);
    if (!report_outcome) fail("verify", report_outcome.error());
    if (!report_outcome->valid || report_outcome->length != n)
      std::fprintf(stderr, "engine_event_bench: the chain did not verify as a whole\n");
    report(name, n, seconds);
    return 0;
  }

  usage("unknown workload");
}
