/*
 * Pins the limits on vector configs and embeddings with tables of accepted and refused inputs. An
 * embedding is reached by two roads: floats taken as they are, and wire doubles that are narrowed
 * to f32 first, which adds a refusal for underflow. Both tables share the error constants, so the
 * two roads must report one code and the same wording. The JSON form of the config and the reader
 * of its metric are checked alongside.
 */
#include "engine/data/vector/vector_embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/json/json_parser.h"
#include "engine/data/vector/vector_config.h"
#include "fixtures/engine_values.h"

namespace morvex::engine::data::vector {
namespace {

constexpr std::string_view kEmbeddingTestCode = "invalid_argument.engine.vector_embedding";
constexpr std::string_view kEmbeddingTestDimension = "vector embedding dimension is outside the supported range";
constexpr std::string_view kEmbeddingTestNonFinite = "vector embedding contains a non-finite value";
constexpr std::string_view kEmbeddingTestUnderflow = "vector embedding value underflows to zero in f32";

// Each end of the range 1 to 32,768 is tried together with its neighbour outside, so an off-by-one
// in either comparison shows.
TEST(VectorEmbeddingTest, ConfigDimensionBounds) {
  for (uint64_t dimension : {uint64_t{1}, uint64_t{32'768}}) {
    auto config = VectorConfig::create(dimension, VectorDistanceMetric::DotProduct);
    ASSERT_TRUE(config.has_value()) << dimension;
    EXPECT_EQ(config->dimension(), dimension);
    EXPECT_FALSE(config->embedding_model().has_value());
  }
  for (uint64_t dimension : {uint64_t{0}, uint64_t{32'769}}) {
    test::expect_error(VectorConfig::create(dimension, VectorDistanceMetric::Cosine),
                       "invalid_argument.engine.vector_dimension",
                       "vector collection dimension is outside the supported range");
  }
}

TEST(VectorEmbeddingTest, ConfigJsonFormAndMetricReader) {
  auto config = VectorConfig::create(3, VectorDistanceMetric::Euclidean).value();
  std::string text;
  core::json::JsonWriter out(text);
  write_vector_config(out, config);
  EXPECT_EQ(text, R"({"dimension":3,"metric":"euclidean"})");
  // The second document goes into the same string, so it is emptied first. Setting m1 and then m2
  // shows that the later model replaces the earlier one; the first document shows that the member
  // is left out, not written as null, when there is no model.
  text.clear();
  core::json::JsonWriter again(text);
  write_vector_config(again, config.with_embedding_model(EmbeddingModelId::create("m1").value())
                                 .with_embedding_model(EmbeddingModelId::create("m2").value()));
  EXPECT_EQ(text, R"({"dimension":3,"metric":"euclidean","embedding_model":"m2"})");

  auto read = [](std::string_view json) {
    return read_vector_distance_metric(core::json::parse_content(json).value());
  };
  // A metric reads as a bare string or as an object whose one member is null. A payload such as 1
  // is refused even under a known name.
  EXPECT_EQ(read(R"("dot_product")").value(), VectorDistanceMetric::DotProduct);
  EXPECT_EQ(read(R"({"cosine":null})").value(), VectorDistanceMetric::Cosine);
  EXPECT_EQ(read(R"("manhattan")").error().message(),
            "unknown variant `manhattan`, expected one of `cosine`, `euclidean`, `dot_product`");
  EXPECT_FALSE(read(R"({"manhattan":null})").has_value());
  EXPECT_FALSE(read(R"({"cosine":1})").has_value());
  EXPECT_FALSE(read("1").has_value());
}

TEST(VectorEmbeddingTest, ValidationTable) {
  const float inf = std::numeric_limits<float>::infinity();
  struct EmbeddingCase {
    std::vector<float> values;
    std::string_view message;  // empty: accepted
  };
  // Negative zero and the smallest subnormal are finite f32 values and pass; only length,
  // infinities and NaN are grounds for refusal here.
  const EmbeddingCase cases[] = {
      {{1.0f}, {}},
      {{-0.0f, std::numeric_limits<float>::denorm_min()}, {}},
      {std::vector<float>(32'768, 0.5f), {}},
      {{}, kEmbeddingTestDimension},
      {std::vector<float>(32'769, 0.5f), kEmbeddingTestDimension},
      {{1.0f, inf}, kEmbeddingTestNonFinite},
      {{-inf}, kEmbeddingTestNonFinite},
      {{std::numeric_limits<float>::quiet_NaN()}, kEmbeddingTestNonFinite},
  };
  for (const auto& c : cases) {
    auto embedding = VectorEmbedding::create(c.values);
    if (c.message.empty()) {
      ASSERT_TRUE(embedding.has_value()) << c.values.size();
      EXPECT_EQ(embedding->dimension(), c.values.size());
    } else {
      test::expect_error(embedding, kEmbeddingTestCode, c.message);
    }
  }
}

TEST(VectorEmbeddingTest, WireValuesNarrowBeforeTheyAreChecked) {
  struct WireCase {
    std::vector<double> values;
    std::string_view message;  // empty: accepted
  };
  std::vector<double> long_with_underflow(40'000, 1.0);
  // 1e-50 lies below half the smallest f32 subnormal (about 7e-46), so it narrows to zero. It
  // stands last in a list that is also too long: getting the underflow message shows that all
  // 40,000 values are narrowed before the length is judged.
  long_with_underflow[39'999] = 1e-50;
  // 3.4028235e38 rounds to the largest float and passes, while 1e39 turns infinite when narrowed
  // and gets the non-finite message. An input that is already zero, of either sign, is no
  // underflow.
  const WireCase cases[] = {
      {{0.0}, {}},
      {{-0.0}, {}},
      {{0.1, 3.4028235e38}, {}},
      {{1e-50}, kEmbeddingTestUnderflow},
      {{std::numeric_limits<double>::quiet_NaN()}, kEmbeddingTestNonFinite},
      {{1e39}, kEmbeddingTestNonFinite},
      {{-1e39}, kEmbeddingTestNonFinite},
      {{}, kEmbeddingTestDimension},
      {long_with_underflow, kEmbeddingTestUnderflow},
      {std::vector<double>(40'000, 1.0), kEmbeddingTestDimension},
  };
  for (const auto& c : cases) {
    auto embedding = VectorEmbedding::from_wire(c.values);
    if (c.message.empty()) {
      ASSERT_TRUE(embedding.has_value()) << embedding.error().to_string();
    } else {
      test::expect_error(embedding, kEmbeddingTestCode, c.message);
    }
  }
  auto narrowed = VectorEmbedding::from_wire(std::vector<double>{0.1, -0.0}).value();
  EXPECT_EQ(narrowed.values()[0], 0.1f);
  // The sign bit is read directly because -0.0 == 0.0 would hold even if the sign had been lost.
  EXPECT_TRUE(std::signbit(narrowed.values()[1]));
  // Just below the halfway point to 2^128 still rounds to the largest float.
  EXPECT_EQ(nearest_f32(0x1.fffffeffffffp+127), std::numeric_limits<float>::max());
  // The halfway point itself: the tie goes to the even neighbour, 2^128, which f32 cannot hold, so
  // the result is infinite.
  EXPECT_TRUE(std::isinf(nearest_f32(0x1.ffffffp+127)));
}

}  // namespace
}  // namespace morvex::engine::data::vector
