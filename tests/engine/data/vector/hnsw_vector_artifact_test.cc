/*
 * Decodes HNSW vector artifacts and checks their graph settings, row order and refusals, then the
 * same rules in the constructors, where no file is involved. One two-row spec is written as both
 * kinds of file, to show that neither decoder accepts the other's. Bad settings read from a file
 * are reported as data loss, while the same settings passed to create are an invalid argument.
 */
#include "engine/data/vector/hnsw_vector_artifact.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_artifact_writer.h"

namespace morvex::engine::data::vector {
namespace {

// One value and no metadata keep each row at 38 bytes, which the row-count offset further down
// relies on. The rows are given as "z" then "y", so decoding has to reorder them. Metric 3 decodes
// as dot product.
test::VectorArtifactFileSpec hnsw_artifact_spec() {
  test::VectorArtifactFileSpec spec;
  spec.metric = 3;
  spec.vector_dimension = 1;
  spec.rows = {{"z", {1.0f}, std::nullopt, 1, 1, 1}, {"y", {2.0f}, std::nullopt, 2, 2, 2}};
  return spec;
}

TEST(HnswVectorArtifactTest, DecodesSettingsAndSortedRows) {
  // 2, 2 and 1 are the smallest settings that pass: the refusals below show that an m of 1, a
  // construction width below m and a search width of 0 all fail.
  ASSERT_OK_AND_ASSIGN(auto artifact, decode_hnsw_vector_artifact(test::write_hnsw_vector_artifact(
                                          hnsw_artifact_spec(), {.m = 2, .ef_construction = 2, .ef_search = 1, .seed = 7})));
  EXPECT_EQ(artifact.config(), (HnswArtifactConfig{.m = 2, .ef_construction = 2, .ef_search = 1, .seed = 7}));
  EXPECT_EQ(artifact.identity().metric(), VectorDistanceMetric::DotProduct);
  ASSERT_EQ(artifact.rows().size(), 2u);
  EXPECT_EQ(artifact.rows()[0].key, "y");
  // A flat reader refuses the other kind's magic, and the other way round.
  test::expect_error(decode_flat_vector_artifact(test::write_hnsw_vector_artifact(hnsw_artifact_spec())),
                     "data_loss.engine.vector_artifact", "flat vector artifact has invalid magic");
  test::expect_error(decode_hnsw_vector_artifact(test::write_flat_vector_artifact(hnsw_artifact_spec())),
                     "data_loss.engine.vector_artifact", "flat vector artifact has invalid magic");
}

TEST(HnswVectorArtifactTest, SettingRefusals) {
  struct HnswSettingCase {
    test::HnswArtifactFileSettings settings;
    std::string message;
  };
  // A construction width of 15 fails only because it is below the m of 16. The m of 65,536 breaks
  // that rule too, being above 200, yet the message is about its size, so the upper bounds are
  // checked before the settings are compared with each other.
  const HnswSettingCase cases[] = {
      {{.m = 1, .ef_construction = 200, .ef_search = 64}, "HNSW vector artifact configuration is invalid"},
      {{.m = 16, .ef_construction = 15, .ef_search = 64}, "HNSW vector artifact configuration is invalid"},
      {{.m = 16, .ef_construction = 200, .ef_search = 0}, "HNSW vector artifact configuration is invalid"},
      {{.m = 65'536, .ef_construction = 200, .ef_search = 64}, "HNSW vector artifact m is too large"},
      {{.m = 16, .ef_construction = 65'536, .ef_search = 64}, "HNSW vector artifact construction width is too large"},
      {{.m = 16, .ef_construction = 200, .ef_search = 65'536}, "HNSW vector artifact search width is too large"},
  };
  for (const auto& c : cases) {
    test::expect_error(decode_hnsw_vector_artifact(test::write_hnsw_vector_artifact(hnsw_artifact_spec(), c.settings)),
                       "data_loss.engine.vector_artifact", c.message);
  }
  // The largest accepted value, for all three at once. Raising m alone would not do, since the
  // construction width must not be below it.
  EXPECT_TRUE(decode_hnsw_vector_artifact(test::write_hnsw_vector_artifact(
                  hnsw_artifact_spec(), {.m = 65'535, .ef_construction = 65'535, .ef_search = 65'535}))
                  .has_value());
  auto versioned = test::hnsw_vector_artifact_payload(hnsw_artifact_spec(), {});
  // The format version follows the nine-byte magic. Sealing after the edit lets the checksum pass,
  // so the version check is the one that answers.
  versioned[9] = 2;
  test::expect_error(decode_hnsw_vector_artifact(test::seal_vector_artifact(versioned)),
                     "failed_precondition.engine.vector_artifact", "HNSW vector artifact format version is not supported");
  auto counted = test::hnsw_vector_artifact_payload(hnsw_artifact_spec(), {});
  const size_t count_at = counted.size() - 2 * (4 + 1 + 24 + 4 + 4 + 1) - 8;
  // A row is 5 bytes of key, 24 of integers, a 4-byte value count, one 4-byte float and the
  // metadata flag. Two rows and the 8-byte count put count_at 84 bytes before the end. This is the
  // count's highest byte, so 2 becomes 2^56 + 2, far more rows than the payload can hold.
  counted[count_at + 7] = 0x01;
  test::expect_error(decode_hnsw_vector_artifact(test::seal_vector_artifact(counted)),
                     "data_loss.engine.vector_artifact", "HNSW vector artifact row count exceeds payload size");
}

TEST(HnswVectorArtifactTest, ConstructorChecks) {
  auto spec = hnsw_artifact_spec();
  // Both kinds share one identity type, so a decoded flat file can supply it for either
  // constructor. Its dimension is 1.
  auto identity = decode_flat_vector_artifact(test::write_flat_vector_artifact(spec)).value().identity();
  test::expect_error(HnswVectorArtifact::create(identity, {.m = 1, .ef_construction = 1, .ef_search = 1}, {}),
                     "invalid_argument.engine.vector_artifact", "HNSW vector artifact configuration is invalid");
  std::vector<FlatVectorArtifactRow> wrong(1);
  // Two values against a dimension of 1. The same rows go to both constructors, and each names its
  // own kind in the message.
  wrong[0].embedding = {1.0f, 2.0f};
  test::expect_error(HnswVectorArtifact::create(identity, {.m = 2, .ef_construction = 2, .ef_search = 1}, wrong),
                     "invalid_argument.engine.vector_artifact",
                     "HNSW vector artifact row dimension does not match artifact identity");
  test::expect_error(FlatVectorArtifact::create(identity, wrong), "invalid_argument.engine.vector_artifact",
                     "flat vector artifact row dimension does not match artifact identity");
}

}  // namespace
}  // namespace morvex::engine::data::vector
