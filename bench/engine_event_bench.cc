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
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "bench_database.h"

namespace {

using namespace morvex;
using namespace morvex::engine;
using data::event::EventBatchAppendEntry;
using data::event::EventService;

constexpr uint64_t kBatch = 2000;

using Args = bench::BenchArgs;

constexpr bench::BenchUsage kUsage{
    "engine_event_bench",
    "engine_event_bench --workload append|batch_append|verify_chain [--num N] [--dir PATH] [--budget-mb M]"};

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

EventService events_of(api::Database& db) {
  auto service =
      db.events(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("bench").value());
  if (!service) kUsage.fail("events view", service.error());
  return std::move(service).value();
}

void fill_in_batches(const EventService& events, uint64_t n) {
  for (uint64_t done = 0; done < n;) {
    std::vector<EventBatchAppendEntry> batch;
    const uint64_t size = std::min(kBatch, n - done);
    batch.reserve(size);
    for (uint64_t i = 0; i < size; ++i) batch.push_back(EventBatchAppendEntry::make(type_of(done + i), payload_of(done + i)));
    auto appended = events.batch_append(batch);
    if (!appended) kUsage.fail("batch append", appended.error());
    done += size;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = bench::parse_bench_args(kUsage, argc, argv);
  const std::string& name = args.workload;
  const char* where = bench::place_of(args);

  if (name == "append") {
    const uint64_t n = args.num.value_or(100'000);
    std::printf("# append: %" PRIu64 " single EventService appends, one commit each, ~200-byte payloads, %s\n", n,
                where);
    auto db = bench::open_bench_database(kUsage, args);
    const auto events = events_of(*db);
    const auto start = bench::BenchClock::now();
    for (uint64_t i = 0; i < n; ++i) {
      auto payload = data::event::EventPayload::create(payload_of(i));
      if (!payload) kUsage.fail("payload", payload.error());
      auto appended = events.append(data::event::EventType::create(type_of(i)).value(), std::move(payload).value());
      if (!appended) kUsage.fail("append", appended.error());
    }
    bench::report(name, n, bench::seconds_since(start));
    return 0;
  }

  if (name == "batch_append") {
    const uint64_t n = args.num.value_or(1'000'000);
    std::printf("# batch_append: %" PRIu64 " events in batches of %" PRIu64 ", ~200-byte payloads, %s\n", n, kBatch,
                where);
    auto db = bench::open_bench_database(kUsage, args);
    const auto events = events_of(*db);
    const auto start = bench::BenchClock::now();
    fill_in_batches(events, n);
    bench::report(name, n, bench::seconds_since(start));
    return 0;
  }

  if (name == "verify_chain") {
    const uint64_t n = args.num.value_or(1'000'000);
    auto db = bench::open_bench_database(kUsage, args);
    const auto events = events_of(*db);
    fill_in_batches(events, n);
    std::printf("# verify_chain: one verification of %" PRIu64 " events, ~200-byte payloads, %s\n", n, where);
    const auto start = bench::BenchClock::now();
    auto report_outcome = events.verify_chain();
    const double seconds = bench::seconds_since(start);
    if (!report_outcome) kUsage.fail("verify", report_outcome.error());
    if (!report_outcome->valid || report_outcome->length != n)
      std::fprintf(stderr, "engine_event_bench: the chain did not verify as a whole\n");
    bench::report(name, n, seconds);
    return 0;
  }

  kUsage.refuse("unknown workload");
}
