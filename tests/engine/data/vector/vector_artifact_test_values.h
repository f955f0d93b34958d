// Decoded vector artifacts for source and index tests, built in memory (the
// file format has its own tests), and seeded clustered embeddings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/data/vector/hnsw_vector_artifact.h"
#include "engine/data/vector/vector_metadata.h"
#include "fixtures/engine_values.h"

namespace morvex::test {

// Everything but the dimension and metric is fixed, so two artifacts built with the same arguments
// share one identity. Tests that look an artifact up by id or write its file rely on the name
// "artifact-1".
inline engine::data::vector::VectorFlatArtifactIdentity vector_artifact_test_identity(
    uint64_t dimension, engine::data::vector::VectorDistanceMetric metric) {
  using namespace engine::data::vector;
  return VectorFlatArtifactIdentity::create(VectorArtifactId::create("artifact-1").value(), core::BranchId{},
                                            space("default"), VectorCollectionName::create("docs").value(), 1,
                                            VectorSourceId::create("source-1").value(), core::BranchId{}, 1,
                                            dimension, metric)
      .value();
}

inline engine::data::vector::FlatVectorArtifactRow vector_artifact_test_row(
    std::string key, std::vector<float> embedding, uint64_t version = 1,
    std::optional<std::string> metadata_json = std::nullopt) {
  engine::data::vector::FlatVectorArtifactRow row;
  row.key = std::move(key);
  row.embedding = std::move(embedding);
  // The text has to be valid JSON, since parse throws otherwise. Without text the row keeps no
  // metadata at all, which differs from an empty object.
  if (metadata_json) row.metadata = engine::data::vector::VectorMetadata::create(nlohmann::json::parse(*metadata_json)).value();
  // One number drives three fields: version 3 gives commit version 3, timestamp 30 and revision 3.
  row.commit_version = version;
  row.timestamp = version * 10;
  row.vector_revision = version;
  return row;
}

// The graph settings, including the seed, are fixed so that only ef_search varies between tests.
inline engine::data::vector::HnswVectorArtifact vector_artifact_test_hnsw(
    engine::data::vector::VectorDistanceMetric metric, uint64_t dimension,
    std::vector<engine::data::vector::FlatVectorArtifactRow> rows, uint16_t ef_search = 64) {
  using namespace engine::data::vector;
  return HnswVectorArtifact::create(vector_artifact_test_identity(dimension, metric),
                                    HnswArtifactConfig{.m = 16, .ef_construction = 200, .ef_search = ef_search, .seed = 42},
                                    std::move(rows))
      .value();
}

// `count` points around `clusters` random centres in [-1, 1]^dimension, each
// value offset by N(0, 0.15); keys "k00000"...; versions 1, 2, ...; every
// other row has metadata {"half": true}, the rest {"half": false}.
inline std::vector<engine::data::vector::FlatVectorArtifactRow> clustered_vector_artifact_rows(uint64_t seed,
                                                                                               size_t count,
                                                                                               size_t dimension,
                                                                                               size_t clusters) {
  // All draws come from this one generator, centres first and then each row's cluster and offsets,
  // so adding or reordering a draw changes every row after it. The engine's sequence is fixed by
  // the C++ standard but the distributions' is not, so exact values may differ between standard
  // libraries.
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<float> centre_value(-1.0f, 1.0f);
  std::normal_distribution<float> offset(0.0f, 0.15f);
  std::vector<std::vector<float>> centres(clusters, std::vector<float>(dimension));
  for (auto& centre : centres)
    for (float& value : centre) value = centre_value(random);
  std::vector<engine::data::vector::FlatVectorArtifactRow> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Copies the centre, so the offsets never move it for later rows. The modulo requires at least
    // one cluster.
    std::vector<float> embedding = centres[random() % clusters];
    for (float& value : embedding) value += offset(random);
    // Room for "k", the 20 digits of the largest 64-bit index and the terminator. Padding to five
    // digits keeps byte order equal to row order for up to 100000 rows.
    char key[24];
    std::snprintf(key, sizeof key, "k%05zu", i);
    // Row 0 becomes "k00000" with version 1, timestamp 10 and half true; row 1 becomes "k00001"
    // with version 2, timestamp 20 and half false.
    rows.push_back(vector_artifact_test_row(key, std::move(embedding), i + 1,
                                            i % 2 == 0 ? R"({"half":true})" : R"({"half":false})"));
  }
  return rows;
}

}  // namespace morvex::test
