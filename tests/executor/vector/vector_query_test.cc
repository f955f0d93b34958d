// The vector search handlers end to end through Executor::execute: answers
// against a brute-force reference, the diagnostics of an index query with
// and without index artifacts, and the order in which a search reports its
// problems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/data/vector/vector_artifact_identity.h"
#include "engine/data/vector/vector_index_manifest.h"
#include "engine/persistence/row_key.h"
#include "executor/vector/vector_test_support.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/vector_artifact_writer.h"

namespace morvex::executor::executor {
namespace {

using testing::expect_vector_refusal;
using testing::open_vector_executor;
using testing::put_vector;
using testing::run;
using testing::run_ok;
using testing::vector_data;

namespace ev = engine::data::vector;

struct QueryModelRow {
  std::vector<float> embedding;
  int group = -1;  // -1: no metadata
};
using QueryModel = std::map<std::string, QueryModelRow>;

// Every score in double precision, narrowed once, best first, ties by key.
std::vector<std::pair<std::string, float>> brute_force(const QueryModel& model, const std::vector<float>& query,
                                                       ev::VectorDistanceMetric metric, size_t k,
                                                       std::optional<int> group) {
  std::vector<std::pair<std::string, float>> scored;
  for (const auto& [key, row] : model) {
    if (group && row.group != *group) continue;
    double dot = 0, qq = 0, cc = 0, d2 = 0;
    for (size_t i = 0; i < query.size(); ++i) {
      const double q = query[i], c = row.embedding[i];
      dot += q * c;
      qq += q * q;
      cc += c * c;
      d2 += (q - c) * (q - c);
    }
    double score = dot;
    if (metric == ev::VectorDistanceMetric::Cosine) {
      score = qq * cc == 0 ? 0 : std::clamp(dot / std::sqrt(qq * cc), -1.0, 1.0);
    }
    if (metric == ev::VectorDistanceMetric::Euclidean) score = 1.0 / (1.0 + std::sqrt(d2));
    scored.emplace_back(key, static_cast<float>(score));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (scored.size() > k) scored.resize(k);
  return scored;
}

std::string wire_list(const std::vector<float>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text + "]";
}

void expect_matches(const nlohmann::json& matches, const std::vector<std::pair<std::string, float>>& expected,
                    const QueryModel& model) {
  ASSERT_EQ(matches.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(matches[i]["key"], expected[i].first) << i;
    EXPECT_EQ(static_cast<float>(matches[i]["score"].get<double>()), expected[i].second) << i;
    EXPECT_EQ(matches[i].contains("metadata"), model.at(expected[i].first).group >= 0) << i;
  }
}

TEST(VectorQueryHandlers, TopTenEqualsBruteForceForEveryMetricLatestAndAsOf) {
  const std::pair<const char*, ev::VectorDistanceMetric> metrics[] = {
      {"cosine", ev::VectorDistanceMetric::Cosine},
      {"euclidean", ev::VectorDistanceMetric::Euclidean},
      {"dot_product", ev::VectorDistanceMetric::DotProduct}};
  for (const auto& [metric_name, metric] : metrics) {
    SCOPED_TRACE(metric_name);
    auto [db, executor] = open_vector_executor();
    run_ok(executor, std::string(R"({"type":"vector_create_collection","collection":"docs","dimension":6,"metric":")") +
                         metric_name + "\"}");
    std::mt19937_64 rng(77);
    auto random_embedding = [&] {
      std::vector<float> values(6);
      for (auto& v : values) v = static_cast<float>(static_cast<int>(rng() % 17) - 8) * 0.25f;
      return values;
    };
    QueryModel model;
    QueryModel early;
    uint64_t early_at = 0;
    for (int i = 0; i < 90; ++i) {
      QueryModelRow row{random_embedding(), static_cast<int>(rng() % 3) - 1};
      // Copies of one embedding: ties that only key order breaks.
      if (i % 9 == 4) row.embedding = model.begin()->second.embedding;
      const std::string key = "k" + std::to_string(i);
      std::optional<std::string> metadata;
      if (row.group >= 0) metadata = "{\"group\":" + std::to_string(row.group) + "}";
      const uint64_t at = put_vector(*db, "docs", key, row.embedding,
                                     metadata ? std::optional<std::string_view>(*metadata) : std::nullopt);
      model[key] = row;
      if (i == 59) {
        early = model;
        early_at = at;
      }
    }
    for (int q = 0; q < 3; ++q) {
      const auto query = random_embedding();
      const std::string head = R"({"type":"vector_query","collection":"docs","k":10,"query":)" + wire_list(query);
      const std::string filter =
          R"(,"filter":{"conditions":[{"field":"group","op":"eq","value":{"type":"number","value":1}}]})";
      expect_matches(vector_data(executor, head + "}"), brute_force(model, query, metric, 10, std::nullopt), model);
      expect_matches(vector_data(executor, head + filter + "}"), brute_force(model, query, metric, 10, 1), model);
      expect_matches(vector_data(executor, head + ",\"as_of\":" + std::to_string(early_at) + "}"),
                     brute_force(early, query, metric, 10, std::nullopt), early);
    }
    EXPECT_EQ(run_ok(executor, R"({"type":"vector_query","collection":"docs","k":0,"query":[1,0,0,0,0,0]})"),
              R"({"type":"vector_matches","data":[]})");
  }
}

TEST(VectorQueryHandlers, ReportTheFirstProblemInTheirOrder) {
  auto [db, executor] = open_vector_executor();
  run_ok(executor, R"({"type":"vector_create_collection","collection":"docs","dimension":3,"metric":"cosine"})");
  put_vector(*db, "docs", "a", {1, 0, 0});
  struct Refusal {
    std::string text;
    std::string code;
    std::string message;
  } cases[] = {
      {R"({"type":"vector_query","collection":"_d","k":1,"query":[1],"text":"x","as_of":1,"as_of_time":1})",
       "invalid_argument.engine.vector_collection_reserved", "vector collection name is reserved for engine internals"},
      {R"({"type":"vector_query","collection":"docs","k":1,"as_of":1,"as_of_time":1})",
       "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
      {R"({"type":"vector_query","collection":"none","k":1,"query":[1],"text":""})",
       "invalid_argument.executor.vector_input", "pass either a vector or a text to embed, not both"},
      {R"({"type":"vector_query","collection":"none","k":1,"query":[]})", "invalid_argument.executor.vector_input",
       "pass a vector, or a text to embed"},
      {R"({"type":"vector_query","collection":"docs","k":1,"query":[1e-50,1,1]})",
       "invalid_argument.engine.vector_embedding", "vector embedding value underflows to zero in f32"},
      {R"({"type":"vector_query","collection":"docs","k":1,"query":[1e40,1,1]})",
       "invalid_argument.engine.vector_embedding", "vector embedding contains a non-finite value"},
      {R"({"type":"vector_query","collection":"docs","k":1,"query":[1,1],"branch":"nope"})",
       "not_found.engine.branch", "branch `nope` does not exist"},
      {R"({"type":"vector_query","collection":"docs","k":1,"query":[1,1]})", "invalid_argument.engine.vector_dimension",
       "vector dimension mismatch: expected 3, got 2"},
      {R"({"type":"vector_query","collection":"none","k":1,"query":[1,1]})", "not_found.engine.vector_collection",
       "vector collection does not exist"},
      {R"({"type":"vector_index_query","collection":"docs","k":1,"query":[],"as_of":1,"as_of_time":1})",
       "invalid_argument.engine.vector_embedding", "vector embedding dimension is outside the supported range"},
      {R"({"type":"vector_index_query","collection":"docs","k":1,"query":[1,0,0],"as_of":1,"as_of_time":1})",
       "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
      {R"({"type":"vector_index_query","collection":"docs","k":1,"query":[1,0],"space":"_x"})",
       "invalid_argument.engine.product_space_reserved", "product space is reserved for engine control data"},
  };
  for (const auto& c : cases) expect_vector_refusal(executor, c.text, c.code, c.message);
  // Zero is a value like any other; it does not underflow.
  EXPECT_EQ(vector_data(executor, R"({"type":"vector_query","collection":"docs","k":5,"query":[0.0,1,0]})").size(), 1u);
  auto no_query = command::Command::deserialize(R"({"type":"vector_index_query","collection":"docs","k":1})");
  EXPECT_FALSE(no_query.has_value());
  auto no_k = command::Command::deserialize(R"({"type":"vector_query","collection":"docs","query":[1,0,0]})");
  EXPECT_FALSE(no_k.has_value());
}

void expect_default_policy(const nlohmann::json& diagnostics) {
  EXPECT_EQ(diagnostics["policy_mode"], "auto");
  EXPECT_EQ(diagnostics["collection_exact_threshold"], 64);
  EXPECT_EQ(diagnostics["source_flat_threshold"], 64);
  EXPECT_EQ(diagnostics["source_hnsw_threshold"], 18446744073709551615ull);
  EXPECT_EQ(diagnostics["overfetch_factor"], 4);
  EXPECT_EQ(diagnostics["active_delta_seal_threshold"], 16);
  EXPECT_EQ(diagnostics["hnsw_memory_budget_bytes"], 67108864);
  EXPECT_EQ(diagnostics["filtered_underfill_fallback"], true);
}

TEST(VectorQueryHandlers, IndexQueryWithoutArtifactsAnswersExactlyWithDiagnostics) {
  auto [db, executor] = open_vector_executor();
  run_ok(executor, R"({"type":"vector_create_collection","collection":"docs","dimension":2,"metric":"cosine"})");
  put_vector(*db, "docs", "b", {1, 0}, R"({"n":1})");
  put_vector(*db, "docs", "a", {2, 0});
  put_vector(*db, "docs", "c", {0, 1});
  // Equal scores come back by key.
  const std::string matches = R"([{"key":"a","score":1.0},{"key":"b","score":1.0,"metadata":{"n":1}}])";
  EXPECT_EQ(run_ok(executor, R"({"type":"vector_query","collection":"docs","k":2,"query":[3,0]})"),
            R"({"type":"vector_matches","data":)" + matches + "}");
  auto answer = vector_data(executor, R"({"type":"vector_index_query","collection":"docs","k":2,"query":[3,0]})");
  EXPECT_EQ(answer["matches"], nlohmann::json::parse(matches));
  const auto& diagnostics = answer["diagnostics"];
  expect_default_policy(diagnostics);
  EXPECT_EQ(diagnostics["collection"], "docs");
  EXPECT_EQ(diagnostics["manifest_status"], "missing");
  EXPECT_FALSE(diagnostics.contains("manifest_generation"));
  EXPECT_EQ(diagnostics["last_query_used_index"], false);
  EXPECT_EQ(diagnostics["resolved_index_kind_summary"], "exact");
  EXPECT_EQ(diagnostics["artifact_sources"], nlohmann::json::array());

  auto none = vector_data(executor, R"({"type":"vector_index_query","collection":"docs","k":0,"query":[3,0]})");
  EXPECT_TRUE(none["matches"].empty());
  EXPECT_EQ(none["diagnostics"]["manifest_status"], "not_checked");
  expect_default_policy(none["diagnostics"]);
}

// A durable database whose collection a flat artifact and a manifest serve.
TEST(VectorQueryHandlers, IndexQueryReportsTheArtifactThatServedIt) {
  ::morvex::testing::ScopedTempDir dir;
  engine::api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{128} << 20;
  auto opened = engine::api::Database::open_local((dir.path() / "db").string(), settings);
  ASSERT_OK(opened);
  auto [db, executor] = testing::wrap_vector_database(std::move(opened).value());
  run_ok(executor, R"({"type":"vector_create_collection","collection":"docs","dimension":4,"metric":"cosine"})");
  for (int i = 0; i < 80; ++i) {
    const float x = static_cast<float>(i);
    put_vector(*db, "docs", "r" + std::to_string(100 + i),
               {std::cos(0.37f * x), std::sin(0.37f * x), 0.1f * static_cast<float>(i % 7), 1});
  }

  auto service = test::vector_service_of(*db);
  ASSERT_OK_AND_ASSIGN(auto record, service.branch_record());
  const auto docs = test::vector_collection("docs");
  ASSERT_OK_AND_ASSIGN(auto lookup, service.store().require_collection_config_with_generation(
                                        record, docs, engine::data::read_latest()));
  ASSERT_OK_AND_ASSIGN(auto snapshot,
                       service.queries().vector_query_snapshot(record, docs, engine::data::read_latest()));
  test::VectorArtifactFileSpec spec;
  spec.artifact_id = "flat-a";
  spec.source_id = "source-flat-a";
  spec.branch_id = record.storage_branch_id;
  spec.source_branch_id = record.storage_branch_id;
  spec.collection_generation = lookup.generation;
  spec.vector_dimension = 4;
  uint64_t covered = 0;
  for (const auto& pair : snapshot.rows) {
    spec.rows.push_back(test::VectorArtifactFileRow{pair.entry.key, pair.entry.embedding, std::nullopt,
                                                    pair.row.commit_version, pair.row.commit_timestamp,
                                                    pair.entry.vector_revision});
    covered = std::max(covered, pair.row.commit_version);
  }
  const auto file = test::write_flat_vector_artifact(spec);
  const auto flat_dir = dir.path() / "db" / "engine-artifacts" / "vector" / "flat";
  std::filesystem::create_directories(flat_dir);
  ASSERT_OK_AND_ASSIGN(auto artifact_id, ev::VectorArtifactId::create("flat-a"));
  ASSERT_OK_AND_ASSIGN(auto file_name, ev::flat_artifact_file_name(artifact_id));
  std::ofstream(flat_dir / file_name, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const ev::VectorIndexManifest manifest{
      .manifest_generation = 3,
      .branch_id = record.storage_branch_id,
      .branch_generation = record.generation,
      .space = test::space("default"),
      .collection = docs,
      .collection_generation = lookup.generation,
      .policy_version = 1,
      .artifact_refs = {test::artifact_ref_for(spec, file, ev::VectorArtifactKind::Flat, core::CommitVersion(covered))},
      .active_delta_count = 0};
  ASSERT_OK_AND_ASSIGN(auto manifest_bytes, ev::encode_vector_index_manifest(manifest));
  engine::persistence::RowPut put{
      engine::persistence::RowAddress{engine::persistence::vector_index_manifest_key("default", "docs"),
                                      record.storage_branch_id, engine::persistence::RowClass::SpaceControl},
      std::move(manifest_bytes)};
  ASSERT_OK(service.store().commit_batch(record, {put}));

  const std::string query = R"("collection":"docs","k":5,"query":[0.9,0.4,0.2,1])";
  auto answer = vector_data(executor, R"({"type":"vector_index_query",)" + query + "}");
  const auto& diagnostics = answer["diagnostics"];
  expect_default_policy(diagnostics);
  EXPECT_EQ(diagnostics["manifest_status"], "loaded");
  EXPECT_EQ(diagnostics["manifest_generation"], 3);
  EXPECT_EQ(diagnostics["manifest_ref_count"], 1);
  EXPECT_EQ(diagnostics["last_query_used_index"], true);
  EXPECT_EQ(diagnostics["flat_source_count"], 1);
  EXPECT_EQ(diagnostics["artifact_sources"],
            nlohmann::json::parse(R"([{"artifact_id":"flat-a","status":"loaded","searched":true}])"));
  // The artifact holds the rows themselves: the answer is the plain search's.
  EXPECT_EQ(answer["matches"], vector_data(executor, R"({"type":"vector_query",)" + query + "}"));
  EXPECT_EQ(answer["matches"].size(), 5u);
}

}  // namespace
}  // namespace morvex::executor::executor
