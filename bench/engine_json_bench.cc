// engine_json_bench: throughput of the engine's JSON document service over a
// whole database, in storage_bench's output format. Documents are about 1 KiB
// objects (a number, a tag, a text and a 900-byte body) under 16-byte ids;
// each set is its own commit at the root path.
//
//   engine_json_bench --workload set|get [--num N] [--indexes 0|3] [--dir PATH] [--budget-mb M]
//
//   set   N sets of distinct documents [100,000]
//   get   N random whole-document reads after N sets [100,000]
// --indexes 3 puts a numeric, a tag and a text index on the space first, so
// every set also maintains three entries. Without --dir the database is in
// memory. Only the workload's own phase is timed. Prints
// `NAME ops_per_sec X peak_rss_mb Y` after a line stating the workload.
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "engine/api/database.h"

namespace {

using namespace morvex;
using namespace morvex::engine;
using data::json::JsonDocumentId;
using data::json::JsonPath;

struct Args {
  std::string workload;
  uint64_t num = 100'000;
  uint64_t indexes = 0;
  std::optional<std::string> dir;
  uint64_t budget_mb = 4096;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "engine_json_bench: %s\n", message);
  std::fprintf(stderr,
               "usage: engine_json_bench --workload set|get [--num N] [--indexes 0|3] [--dir PATH] [--budget-mb M]\n");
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
    if (flag == "--workload") args.workload = value;
    else if (flag == "--num") args.num = parse_count(value);
    else if (flag == "--indexes") args.indexes = parse_count(value);
    else if (flag == "--dir") args.dir = value;
    else if (flag == "--budget-mb") args.budget_mb = parse_count(value);
    else usage("unknown flag");
  }
  if (args.workload.empty()) usage("--workload is required");
  if (args.indexes != 0 && args.indexes != 3) usage("--indexes takes 0 or 3");
  return args;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

[[noreturn]] void fail(const char* what, const diagnostics::EngineError& error) {
  std::fprintf(stderr, "engine_json_bench: %s failed: %s\n", what, error.to_string().c_str());
  std::exit(1);
}

JsonDocumentId id_of(uint64_t index) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016" PRIu64, index);
  return JsonDocumentId::create(text).value();
}

nlohmann::json document_of(uint64_t index) {
  static const char* kTags[] = {"Red", "green", "BLUE", "amber"};
  std::string body(900, 'a');
  uint64_t x = index * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : body) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>('a' + x % 26);
  }
  nlohmann::json document = nlohmann::json::object();
  document["price"] = static_cast<double>(index % 1000) / 4;
  document["tag"] = kTags[index % 4];
  document["title"] = "Document number " + std::to_string(index);
  document["body"] = std::move(body);
  return document;
}

using Clock = std::chrono::steady_clock;

void report(const std::string& name, uint64_t ops, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(ops) / seconds : 0;
  std::printf("%s ops_per_sec %.0f peak_rss_mb %.1f\n", name.c_str(), rate, peak_rss_mb());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  if (args.workload != "set" && args.workload != "get") usage("unknown workload");
  api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = args.budget_mb << 20;
  auto opened = args.dir ? api::Database::open_local(*args.dir, settings) : api::Database::open_cache(settings);
  if (!opened) fail("open", opened.error());
  auto db = std::move(opened).value();
  auto view = db->json(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("bench").value());
  if (!view) fail("json view", view.error());
  const data::json::JsonService& docs = *view;
  if (args.indexes == 3) {
    using data::json::JsonIndexName;
    using data::json::JsonIndexType;
    const std::pair<const char*, JsonIndexType> indexes[] = {
        {"price", JsonIndexType::numeric}, {"tag", JsonIndexType::tag}, {"title", JsonIndexType::text}};
    for (const auto& [field, kind] : indexes) {
      auto created = docs.create_index(JsonIndexName::create(field).value(), JsonPath::parse(field).value(), kind);
      if (!created) fail("create index", created.error());
    }
  }
  const JsonPath root = JsonPath::root();
  const std::string name = "json_" + args.workload + (args.indexes ? "_3_indexes" : "_no_index");
  std::printf("# %s: %" PRIu64 " JsonService %s of ~1 KiB documents, %" PRIu64 " indexes, %s\n", name.c_str(),
              args.num, args.workload == "set" ? "sets (one commit each)" : "whole-document reads", args.indexes,
              args.dir ? "durable directory" : "in memory");
  auto fill = [&] {
    for (uint64_t i = 0; i < args.num; ++i) {
      auto set = docs.set_or_create(id_of(i), root, document_of(i));
      if (!set) fail("set", set.error());
    }
  };
  if (args.workload == "set") {
    const auto start = Clock::now();
    fill();
    report(name, args.num, start);
    return 0;
  }
  fill();
  std::mt19937_64 random(17);
  const auto start = Clock::now();
  for (uint64_t i = 0; i < args.num; ++i) {
    auto got = docs.get_versioned(id_of(random() % args.num), root);
    if (!got || !got->has_value()) {
      std::fprintf(stderr, "engine_json_bench: a stored document was not read back\n");
      return 1;
    }
  }
  report(name, args.num, start);
  return 0;
}
