// vector_query_bench: top-10 similarity queries over seeded clustered
// vectors (default 100,000 of dimension 128, 100 clusters, Euclidean), through
// each road of the query in one run: the exact road (every row scored), the
// flat-artifact road, the HNSW road with artifacts of ef_search 40 and 80
// (m 16, ef_construction 200), and the graph library on its own at the same
// m, ef_construction and ef. Recall@10 is measured against a brute-force
// reference computed here. Artifacts are written by the test-only writer into
// a durable database's directory; the first query of each road (which loads
// the artifact and builds the graph) is timed apart and not counted.
//
//   vector_query_bench [--num N] [--queries Q] [--exact-queries E]
//
// Prints one line per road: `NAME ops_per_sec X peak_rss_mb Y recall_at_10 Z`.
//
// The graph library is included here only, for its own baseline; it is
// compiled with the same plain distance loops the engine's index uses.
#define NO_MANUAL_VECTORIZATION
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "bench_temp_dir.h"
#include "engine/api/database.h"
#include "engine/data/vector/vector_service.h"
#include "engine/persistence/row_key.h"
#include "fixtures/vector_artifact_writer.h"

namespace {

using namespace morvex;
using namespace morvex::engine::data::vector;

constexpr size_t kDimension = 128;
constexpr size_t kClusters = 100;
// Also the least number of rows the run accepts: brute_force_top10 sorts and reads this many
// entries without checking that they exist.
constexpr uint64_t kTopK = 10;
constexpr uint32_t kM = 16;
constexpr uint32_t kEfConstruction = 200;
// Seeds the data generator, the HNSW artifact and the library's own graph, so repeated runs of one
// build get the same vectors and queries.
constexpr uint64_t kSeed = 42;

constexpr bench::BenchUsage kUsage{"vector_query_bench",
                                   "vector_query_bench [--num N] [--queries Q] [--exact-queries E]"};

// Defaults used when a flag is absent. The exact road has its own, smaller count because each of
// its queries scores every row.
struct VectorBenchArgs {
  uint64_t num = 100'000;
  uint64_t queries = 200;
  uint64_t exact_queries = 10;
};

// Reads strict flag and value pairs, and a repeated flag keeps its last value. The check for a
// following value comes before the flag name is looked at, so a lone unknown flag is refused for
// its missing value.
VectorBenchArgs parse_vector_bench_args(int argc, char** argv) {
  VectorBenchArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) kUsage.refuse("every flag takes a value");
    const uint64_t value = bench::parse_count(kUsage, argv[++i]);
    if (flag == "--num") {
      args.num = value;
    } else if (flag == "--queries") {
      args.queries = value;
    } else if (flag == "--exact-queries") {
      args.exact_queries = value;
    } else {
      kUsage.refuse("unknown flag");
    }
  }
  // Later code relies on these bounds: ten rows for the reference sort, and at least one query
  // because run_road asks query 0 and takes indexes modulo the query count.
  if (args.num < kTopK || args.queries == 0 || args.exact_queries == 0) kUsage.refuse("counts are too small");
  return args;
}

// Unwraps a result or ends the run with the failed step's name. It needs kUsage.fail not to
// return, since the value is taken unconditionally afterwards.
template <class T>
T must(engine::diagnostics::EngineResult<T> result, const char* what) {
  if (!result) kUsage.fail(what, result.error());
  return std::move(result).value();
}

// The one mapping from row index to key, shared by the stored rows, the artifacts, the reference
// sets and the raw library's labels. Index 42 gives "v000042"; recall is counted by comparing
// these strings, so all users must change together.
std::string vector_bench_key(uint64_t i) {
  char key[24];
  std::snprintf(key, sizeof key, "v%06" PRIu64, i);
  return key;
}

// The ten nearest keys by exact Euclidean distance (double), ties by key.
std::set<std::string> brute_force_top10(const std::vector<std::vector<float>>& data, const std::vector<float>& query) {
  std::vector<std::pair<double, uint64_t>> scored(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    double d = 0;
    for (size_t j = 0; j < kDimension; ++j) {
      const double diff = static_cast<double>(query[j]) - static_cast<double>(data[i][j]);
      d += diff * diff;
    }
    // The distance stays squared, as a square root would not change the order. Pairs compare by
    // distance first and then by index, which is what settles ties.
    scored[i] = {d, i};
  }
  std::partial_sort(scored.begin(), scored.begin() + kTopK, scored.end());
  std::set<std::string> keys;
  for (size_t i = 0; i < kTopK; ++i) keys.insert(vector_bench_key(scored[i].second));
  return keys;
}

// Recall is pooled over all queries rather than averaged per query: 200 queries want 2,000 keys,
// and 1,950 found prints 0.9750. A zero time or zero wanted count prints 0 instead of dividing by
// it.
void report_road(std::string_view name, uint64_t ops, double seconds, size_t found, size_t wanted) {
  const double rate = seconds > 0 ? static_cast<double>(ops) / seconds : 0;
  const double recall = wanted > 0 ? static_cast<double>(found) / static_cast<double>(wanted) : 0;
  std::printf("%.*s ops_per_sec %.1f peak_rss_mb %.1f recall_at_10 %.4f\n", static_cast<int>(name.size()), name.data(),
              rate, bench::peak_rss_mb(), recall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const VectorBenchArgs args = parse_vector_bench_args(argc, argv);
  std::printf("workload: %" PRIu64 " clustered vectors (%zu clusters), dimension %zu, euclidean, k %" PRIu64
              ", %" PRIu64 " queries (%" PRIu64 " on the exact road), HNSW m %u ef_construction %u, durable directory\n",
              args.num, kClusters, kDimension, kTopK, args.queries, args.exact_queries, kM, kEfConstruction);
  std::fflush(stdout);

  // One generator feeds centres, then rows, then queries, so the order of these draws is part of
  // the workload. Changing --num also changes the queries, while changing --queries leaves the
  // rows as they were.
  std::mt19937_64 random(kSeed);
  std::uniform_real_distribution<float> centre_value(-1.0f, 1.0f);
  std::normal_distribution<float> offset(0.0f, 0.15f);
  std::vector<std::vector<float>> centres(kClusters, std::vector<float>(kDimension));
  for (auto& centre : centres)
    for (float& value : centre) value = centre_value(random);
  std::vector<std::vector<float>> data(args.num);
  // Each row is a random centre plus noise on every coordinate. Two rows of one cluster lie about
  // sqrt(128 * 2 * 0.15^2) = 2.4 apart, against roughly 9.5 for rows of different clusters, so
  // true neighbours nearly always share a cluster.
  for (auto& embedding : data) {
    embedding = centres[random() % kClusters];
    for (float& value : embedding) value += offset(random);
  }
  std::vector<std::vector<float>> queries(args.queries);
  std::normal_distribution<float> jitter(0.0f, 0.05f);
  // A query is a stored row moved by about sqrt(128 * 0.05^2) = 0.57, far less than the spacing
  // inside a cluster, so it has a clear nearest row without being an exact copy.
  for (auto& query : queries) {
    query = data[random() % data.size()];
    for (float& value : query) value += jitter(random);
  }
  std::vector<std::set<std::string>> truth(queries.size());
  // Computed before any road starts, so this full scan per query is in no reported time.
  for (size_t q = 0; q < queries.size(); ++q) truth[q] = brute_force_top10(data, queries[q]);

  // Declared before the database so that it is destroyed after it.
  bench::BenchTempDir dir;
  engine::api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{4096} << 20;
  auto db = must(engine::api::Database::open_local(dir.path() + "/db", settings), "open");
  auto branch = must(engine::branch::BranchName::create("default"), "branch name");
  auto space = must(engine::data::kv::ProductSpace::create("default"), "space");
  // Asks the database for a service on each call; the setup steps use it as a temporary, while
  // run_road keeps one for a whole road.
  auto service = [&] { return must(db->vector(branch, space), "vector service"); };
  const auto collection = must(VectorCollectionName::create("bench"), "collection name");
  must(service().collections().create_collection(
           collection, must(VectorConfig::create(kDimension, VectorDistanceMetric::Euclidean), "config")),
       "create collection");

  // Rows in commits of 4,096, remembering each row's version and timestamp
  // for the artifacts.
  std::vector<uint64_t> versions(data.size());
  std::vector<uint64_t> timestamps(data.size());
  for (size_t first = 0; first < data.size(); first += 4096) {
    std::vector<VectorUpsertEntry> entries;
    // The last batch may be short: 100,000 rows make 24 full batches and one of 1,696.
    const size_t last = std::min(data.size(), first + 4096);
    for (size_t i = first; i < last; ++i) {
      entries.push_back({must(VectorKey::create(vector_bench_key(i)), "key"),
                         must(VectorEmbedding::create(data[i]), "embedding"), std::nullopt});
    }
    auto batch = must(service().writes().batch_upsert(collection, entries), "batch upsert");
    // All rows of a batch share its single commit, so they get the same version and timestamp.
    for (size_t i = first; i < last; ++i) {
      versions[i] = batch.commit()->version.get();
      timestamps[i] = batch.commit()->timestamp.get();
    }
  }
  // The last batch's version. No vectors are upserted after this point, so artifacts built from
  // the full data set match the collection up to here.
  const core::CommitVersion covered(versions.back());
  auto record = must(service().branch_record(), "branch record");
  // Goes into both the artifact and the manifest, so that the two name the same generation of the
  // collection.
  const uint64_t generation =
      must(service().store().require_collection_config_with_generation(record, collection, engine::data::read_latest()),
           "collection")
          .generation;

  // Describes the whole collection as one artifact, with each row under the key, version and
  // timestamp it was committed with. Both kinds of artifact start from this same description.
  auto artifact_spec = [&](const std::string& artifact_id) {
    test::VectorArtifactFileSpec spec;
    spec.artifact_id = artifact_id;
    spec.source_id = "bench-source";
    spec.branch_id = record.storage_branch_id;
    spec.source_branch_id = record.storage_branch_id;
    spec.collection = "bench";
    spec.collection_generation = generation;
    spec.vector_dimension = kDimension;
    spec.metric = 2;
    spec.rows.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      spec.rows.push_back({vector_bench_key(i), data[i], std::nullopt, versions[i], timestamps[i], 1});
    }
    return spec;
  };
  // Encodes the artifact, puts its file under the open database's directory and returns the
  // reference for the manifest. The stream closes on return, so the file is complete before
  // store_manifest can publish it. ef_search reaches only the HNSW writer; a flat artifact ignores
  // it.
  auto write_artifact = [&](const std::string& artifact_id, VectorArtifactKind kind, uint32_t ef_search) {
    const auto spec = artifact_spec(artifact_id);
    const auto bytes = kind == VectorArtifactKind::Flat
                           ? test::write_flat_vector_artifact(spec)
                           : test::write_hnsw_vector_artifact(spec, {kM, kEfConstruction, ef_search, kSeed});
    const auto directory = dir.path() + "/db/engine-artifacts/vector/" + (kind == VectorArtifactKind::Flat ? "flat" : "hnsw");
    std::filesystem::create_directories(directory);
    // Both kinds take their file name from the same function and are kept apart by directory
    // alone.
    std::ofstream out(directory + "/" + must(flat_artifact_file_name(must(VectorArtifactId::create(artifact_id), "id")), "name"),
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return test::artifact_ref_for(spec, bytes, kind, covered);
  };
  // Publishes one artifact as the collection's only reference. Every call writes the same row
  // address, so a later manifest takes the place of the earlier one, and the next road is answered
  // from the new artifact. The branch record is read afresh for each commit.
  auto store_manifest = [&](VectorArtifactRef ref) {
    auto current = must(service().branch_record(), "branch record");
    VectorIndexManifest manifest{.manifest_generation = 1,
                                 .branch_id = current.storage_branch_id,
                                 .branch_generation = current.generation,
                                 .space = space,
                                 .collection = collection,
                                 .collection_generation = generation,
                                 .policy_version = 1,
                                 .artifact_refs = {std::move(ref)},
                                 .active_delta_count = 0};
    engine::persistence::RowPut put{
        engine::persistence::RowAddress{engine::persistence::vector_index_manifest_key("default", "bench"),
                                        current.storage_branch_id, engine::persistence::RowClass::SpaceControl},
        must(encode_vector_index_manifest(manifest), "encode manifest")};
    must(service().store().commit_batch(current, {put}), "store manifest");
  };

  // Runs `count` queries through the service; the first, untimed, warms the road.
  auto run_road = [&](std::string_view name, uint64_t count, const VectorIndexPolicy& policy,
                      std::string_view expected_kind) {
    auto svc = service();
    auto ask = [&](size_t q) {
      auto answer = must(
          svc.queries().query_with_selector_and_policy(collection, must(VectorEmbedding::create(queries[q]), "query"),
                                                       kTopK, std::nullopt, engine::data::read_latest(), policy),
          "query");
      // Stops the run if another road gave the answer. Otherwise, a query that fell back to the
      // exact road would be reported as HNSW, with perfect recall and a misleading rate.
      if (answer.second.resolved_index_kind_summary != expected_kind) {
        std::fprintf(stderr, "%.*s: answered by %s\n", static_cast<int>(name.size()), name.data(),
                     answer.second.resolved_index_kind_summary.c_str());
        std::exit(1);
      }
      return answer.first;
    };
    const auto warm = bench::BenchClock::now();
    (void)ask(0);
    std::printf("%.*s first query (load and build) %.2f s\n", static_cast<int>(name.size()), name.data(),
                bench::seconds_since(warm));
    size_t found = 0;
    const auto start = bench::BenchClock::now();
    // The exact count may exceed the number of queries, so indexes wrap: with 5 queries and a
    // count of 10, each is asked twice and checked against its own truth set. Query 0 is asked
    // again here, now warm. Building the embedding and counting matches fall inside the timed
    // span.
    for (uint64_t q = 0; q < count; ++q) {
      for (const auto& match : ask(q % queries.size())) found += truth[q % queries.size()].count(match.key);
    }
    report_road(name, count, bench::seconds_since(start), found, count * kTopK);
  };

  // Must run before any manifest is stored, while the collection has no artifact to answer from.
  // The flat road below uses the same default policy, so only the manifest differs between them.
  run_road("vector_exact", args.exact_queries, VectorIndexPolicy{}, "exact");
  store_manifest(write_artifact("bench-flat", VectorArtifactKind::Flat, 40));
  run_road("vector_flat", args.queries, VectorIndexPolicy{}, "flat");
  VectorIndexPolicy hnsw;
  hnsw.source_hnsw_threshold = 64;
  // The default 64 MiB would refuse this graph's estimate.
  hnsw.hnsw_memory_budget_bytes = uint64_t{1} << 30;
  // The service's ef is written into the artifact and is not part of the policy, so each value
  // needs its own artifact, manifest and first load.
  for (uint32_t ef : {40u, 80u}) {
    store_manifest(write_artifact("bench-hnsw-ef" + std::to_string(ef), VectorArtifactKind::Hnsw, ef));
    run_road("vector_hnsw_ef" + std::to_string(ef), args.queries, hnsw, "hnsw");
  }

  // The library alone, on the same vectors, ids as keys.
  hnswlib::L2Space l2(kDimension);
  const auto build_start = bench::BenchClock::now();
  // Capacity is exactly the row count, and adding more points would throw. The graph keeps using
  // l2, which must outlive it.
  hnswlib::HierarchicalNSW<float> raw(&l2, data.size(), kM, kEfConstruction, kSeed);
  for (size_t i = 0; i < data.size(); ++i) raw.addPoint(data[i].data(), static_cast<hnswlib::labeltype>(i));
  std::printf("hnswlib_raw build %.2f s\n", bench::seconds_since(build_start));
  for (size_t ef : {size_t{40}, size_t{80}}) {
    // Here ef is a search setting on the finished graph, so both values share one build.
    raw.setEf(ef);
    size_t found = 0;
    const auto start = bench::BenchClock::now();
    for (uint64_t q = 0; q < args.queries; ++q) {
      auto top = raw.searchKnn(queries[q].data(), kTopK);
      // The library returns a heap with the farthest match on top. Order does not matter, because
      // each label is turned back into a key and only looked up in the truth set.
      while (!top.empty()) {
        found += truth[q].count(vector_bench_key(top.top().second));
        top.pop();
      }
    }
    report_road("hnswlib_raw_ef" + std::to_string(ef), args.queries, bench::seconds_since(start), found,
                args.queries * kTopK);
  }
  return 0;
}
