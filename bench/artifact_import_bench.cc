// artifact_import_bench: how fast a branch artifact lands in a database and
// how fast a branch is exported again, in storage_bench's output format.
//
//   artifact_import_bench --workload kv|json|event|vector|all [--num N] [--run R] [--dir PATH] [--budget-mb M]
//
//   kv      N KV entries [1,000,000] of 16-byte keys and 100-byte values, R entries per timestamp [1]
//           (each run of R is one commit, as a branch written R keys per commit exports)
//   json    N documents of about 1 KiB [100,000], one commit each
//   event   N events of one log [100,000], one commit each
//   vector  N vectors of dimension 128 [100,000] in one cosine collection, one commit each
//   all     the four above, each in its own new database
// The artifact is built in memory first (not timed); then the import into a
// new, empty database is timed, then the export of the imported branch. Each
// prints `NAME ops_per_sec X peak_rss_mb Y` (records per second) after a line
// stating the workload; peak RSS is the process's, cumulative over the run.
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_database.h"
#include "engine/artifact/branch_export.h"
#include "engine/artifact/section_encoder.h"

namespace {

using namespace morvex;
using namespace morvex::engine;
using artifact::ArtifactSectionKind;
using artifact::BranchArtifact;
using artifact::SectionEncoder;

constexpr bench::BenchUsage kUsage{
    "artifact_import_bench",
    "artifact_import_bench --workload kv|json|event|vector|all [--num N] [--run R] [--dir PATH] [--budget-mb M]"};

struct Args : bench::BenchArgs {
  uint64_t run = 1;
};

Args parse(int argc, char** argv) {
  Args args;
  bench::parse_bench_args(kUsage, argc, argv, args, [&](std::string_view flag, const char* value) {
    if (flag != "--run") return false;
    args.run = bench::parse_count(kUsage, value);
    return true;
  });
  if (args.run == 0) kUsage.refuse("--run takes at least 1");
  return args;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// One section of the workload's model, records stamped from `first` upwards.
using SectionBuilder = std::function<void(SectionEncoder&, uint64_t first)>;

struct Workload {
  std::string name;
  uint64_t default_num;
  ArtifactSectionKind kind;
  std::optional<std::string> qualifier;
  std::string what;
};

SectionBuilder builder_for(const std::string& name, uint64_t num, uint64_t run) {
  if (name == "kv") {
    return [=](SectionEncoder& encoder, uint64_t first) {
      for (uint64_t i = 0; i < num; ++i)
        encoder.kv(bench::decimal_key(i), bench::letter_value(i, 100), first + i / run);
    };
  }
  if (name == "json") {
    return [=](SectionEncoder& encoder, uint64_t first) {
      for (uint64_t i = 0; i < num; ++i) {
        const std::vector<uint8_t> id = bench::decimal_key(i);
        const std::vector<uint8_t> body = bench::letter_value(i, 900);
        const std::string document = R"({"body":")" + std::string(body.begin(), body.end()) + R"(","price":)" +
                                     std::to_string(i % 1000) + R"(,"title":"Document number )" + std::to_string(i) +
                                     R"("})";
        encoder.json(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()), bytes_of(document),
                     first + i);
      }
    };
  }
  if (name == "event") {
    return [=](SectionEncoder& encoder, uint64_t first) {
      for (uint64_t i = 0; i < num; ++i)
        encoder.event(i, i % 2 ? "order" : "click", bytes_of(R"({"n":)" + std::to_string(i) + "}"), first + i);
    };
  }
  return [=](SectionEncoder& encoder, uint64_t first) {
    encoder.vector_collection(bytes_of(R"({"dimension":128,"metric":"cosine"})"), first);
    std::vector<float> embedding(128);
    for (uint64_t i = 0; i < num; ++i) {
      uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
      for (float& element : embedding) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        element = static_cast<float>(x % 2001) / 1000.0f - 1.0f;
      }
      const std::vector<uint8_t> key = bench::decimal_key(i);
      encoder.vector(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), embedding, std::nullopt,
                     first + 1 + i);
    }
  };
}

void run_workload(const Args& args, const Workload& workload) {
  const uint64_t num = args.num.value_or(workload.default_num);
  auto db = bench::open_bench_database(kUsage, args);
  const auto branch = branch::BranchName::create("imported").value();
  const auto space = data::kv::ProductSpace::create("bench").value();
  BranchArtifact artifact{branch, {space}, {}, std::nullopt};
  SectionEncoder encoder;
  builder_for(workload.name, num, args.run)(encoder, db->next_commit_timestamp().get());
  const uint64_t records = encoder.record_count();
  auto finished = std::move(encoder).finish(space, workload.kind, workload.qualifier, artifact.sections);
  if (!finished) kUsage.fail("encode", finished.error());

  std::printf("# import_%s: %" PRIu64 " %s, %s\n", workload.name.c_str(), num, workload.what.c_str(),
              bench::place_of(args));
  auto start = bench::BenchClock::now();
  auto imported = db->import_branch_artifacts({artifact});
  if (!imported) kUsage.fail("import", imported.error());
  bench::report_since("import_" + workload.name, records, start);

  std::printf("# export_%s: the imported branch read back into one artifact\n", workload.name.c_str());
  start = bench::BenchClock::now();
  auto exported = artifact::export_branch(*db, branch);
  if (!exported) kUsage.fail("export", exported.error());
  bench::report_since("export_" + workload.name, records, start);
  if (exported->sections.empty() || exported->sections.back().record_count != records) {
    std::fprintf(stderr, "artifact_import_bench: the export does not hold every imported record\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  const std::string run_text = args.run == 1 ? "one commit each" : std::to_string(args.run) + " per commit";
  const std::vector<Workload> workloads = {
      {"kv", 1'000'000, ArtifactSectionKind::kv, std::nullopt,
       "KV entries (16-byte keys, 100-byte values), " + run_text},
      {"json", 100'000, ArtifactSectionKind::json, std::nullopt, "JSON documents of about 1 KiB, one commit each"},
      {"event", 100'000, ArtifactSectionKind::event, std::nullopt, "events of one log, one commit each"},
      {"vector", 100'000, ArtifactSectionKind::vector, "emb", "vectors of dimension 128 (cosine), one commit each"},
  };
  bool ran = false;
  for (const Workload& workload : workloads) {
    if (args.workload != "all" && args.workload != workload.name) continue;
    run_workload(args, workload);
    ran = true;
  }
  if (!ran) kUsage.refuse("unknown workload");
  return 0;
}
