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
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_database.h"

namespace {

using namespace morvex;
using namespace morvex::engine;
using data::json::JsonDocumentId;
using data::json::JsonPath;

constexpr bench::BenchUsage kUsage{
    "engine_json_bench",
    "engine_json_bench --workload set|get [--num N] [--indexes 0|3] [--dir PATH] [--budget-mb M]"};

struct Args : bench::BenchArgs {
  uint64_t indexes = 0;
};

Args parse(int argc, char** argv) {
  Args args;
  bench::parse_bench_args(kUsage, argc, argv, args, [&](std::string_view flag, const char* value) {
    if (flag != "--indexes") return false;
    args.indexes = bench::parse_count(kUsage, value);
    return true;
  });
  if (args.indexes != 0 && args.indexes != 3) kUsage.refuse("--indexes takes 0 or 3");
  return args;
}

JsonDocumentId id_of(uint64_t index) {
  const std::vector<uint8_t> key = bench::decimal_key(index);
  return JsonDocumentId::create(std::string(key.begin(), key.end())).value();
}

nlohmann::json document_of(uint64_t index) {
  static const char* kTags[] = {"Red", "green", "BLUE", "amber"};
  const std::vector<uint8_t> letters = bench::letter_value(index, 900);
  std::string body(letters.begin(), letters.end());
  nlohmann::json document = nlohmann::json::object();
  document["price"] = static_cast<double>(index % 1000) / 4;
  document["tag"] = kTags[index % 4];
  document["title"] = "Document number " + std::to_string(index);
  document["body"] = std::move(body);
  return document;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  const uint64_t num = args.num.value_or(100'000);
  if (args.workload != "set" && args.workload != "get") kUsage.refuse("unknown workload");
  auto db = bench::open_bench_database(kUsage, args);
  auto view = db->json(branch::BranchName::create("default").value(), data::kv::ProductSpace::create("bench").value());
  if (!view) kUsage.fail("json view", view.error());
  const data::json::JsonService& docs = *view;
  if (args.indexes == 3) {
    using data::json::JsonIndexName;
    using data::json::JsonIndexType;
    const std::pair<const char*, JsonIndexType> indexes[] = {
        {"price", JsonIndexType::numeric}, {"tag", JsonIndexType::tag}, {"title", JsonIndexType::text}};
    for (const auto& [field, kind] : indexes) {
      auto created =
          docs.indexes().create_index(JsonIndexName::create(field).value(), JsonPath::parse(field).value(), kind);
      if (!created) kUsage.fail("create index", created.error());
    }
  }
  const JsonPath root = JsonPath::root();
  const std::string name = "json_" + args.workload + (args.indexes ? "_3_indexes" : "_no_index");
  std::printf("# %s: %" PRIu64 " JsonService %s of ~1 KiB documents, %" PRIu64 " indexes, %s\n", name.c_str(),
              num, args.workload == "set" ? "sets (one commit each)" : "whole-document reads", args.indexes,
              bench::place_of(args));
  auto fill = [&] {
    for (uint64_t i = 0; i < num; ++i) {
      auto set = docs.writes().set_or_create(id_of(i), root, document_of(i));
      if (!set) kUsage.fail("set", set.error());
    }
  };
  if (args.workload == "set") {
    const auto start = bench::BenchClock::now();
    fill();
    bench::report_since(name, num, start);
    return 0;
  }
  fill();
  std::mt19937_64 random(17);
  const auto start = bench::BenchClock::now();
  for (uint64_t i = 0; i < num; ++i) {
    auto got = docs.reads().get_versioned(id_of(random() % num), root);
    if (!got || !got->has_value()) {
      std::fprintf(stderr, "engine_json_bench: a stored document was not read back\n");
      return 1;
    }
  }
  bench::report_since(name, num, start);
  return 0;
}
