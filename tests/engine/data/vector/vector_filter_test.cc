/*
 * Pins how a metadata filter decides whether a row matches. Conditions are checked when they are
 * created, then compared by type and value with top-level fields, and a filter holds only if all
 * its conditions do. Matching is tried both on a raw JSON pointer, where null stands for no
 * metadata, and on optional metadata.
 */
#include "engine/data/vector/vector_filter.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "fixtures/engine_values.h"

namespace morvex::engine::data::vector {
namespace {

VectorFilter filter_of(std::string field, VectorScalar value) {
  return VectorFilter{{VectorFilterCondition::create(std::move(field), std::move(value)).value()}};
}

TEST(VectorFilterTest, ConditionRules) {
  test::expect_error(VectorFilterCondition::create("", true), "invalid_argument.engine.vector_metadata_field",
                     "vector metadata field must not be empty");
  test::expect_error(VectorFilterCondition::create("a.b", true), "invalid_argument.engine.vector_metadata_field",
                     "vector metadata field must be a top-level field name");
  for (double number : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    test::expect_error(VectorFilterCondition::create("n", number), "invalid_argument.engine.vector_filter",
                       "vector metadata filter number must be finite");
  }
  // Null is a value a condition may ask for, not a missing operand.
  EXPECT_TRUE(VectorFilterCondition::create("n", std::monostate{}).has_value());
}

TEST(VectorFilterTest, EqualityTable) {
  struct FilterCase {
    VectorScalar value;
    const char* metadata;  // nullptr: the vector has none
    bool matches;
  };
  // Numbers compare by value across JSON integers and floats, so 1.0 finds both 1 and 1.0, but
  // zero and negative zero stay apart, which a plain == on doubles would not do. Types are not
  // converted: true does not find 1, nor "1" the number 1. A null condition needs the field
  // present with null; a missing field does not count.
  const FilterCase cases[] = {
      {1.0, R"({"f":1})", true},
      {1.0, R"({"f":1.0})", true},
      {-3.0, R"({"f":-3})", true},
      {0.0, R"({"f":-0.0})", false},
      {9007199254740993.0, R"({"f":9007199254740993})", true},  // both round to 2^53
      {std::monostate{}, R"({"f":null})", true},
      {std::monostate{}, R"({})", false},
      {std::monostate{}, R"({"f":false})", false},
      {true, R"({"f":true})", true},
      {true, R"({"f":1})", false},
      {std::string("1"), R"({"f":1})", false},
      {std::string("x"), R"({"f":"x"})", true},
      {std::string("x"), R"({"f":"xy"})", false},
      {1.0, R"({"f":[1]})", false},
      {1.0, R"({"x":{"f":1}})", false},
      {1.0, nullptr, false},
  };
  for (const auto& c : cases) {
    const VectorFilter filter = filter_of("f", c.value);
    if (c.metadata == nullptr) {
      EXPECT_EQ(filter.matches(nullptr), c.matches);
      continue;
    }
    const nlohmann::json metadata = nlohmann::json::parse(c.metadata);
    EXPECT_EQ(filter.matches(&metadata), c.matches) << c.metadata;
  }
}

TEST(VectorFilterTest, EmptyFilterAndConjunction) {
  // With no conditions there is nothing to fail, so rows without metadata and even a non-object
  // match. One condition is enough to refuse the array, which has no named fields.
  const VectorFilter empty;
  EXPECT_TRUE(empty.matches(std::optional<VectorMetadata>{}));
  const nlohmann::json array = nlohmann::json::parse("[1]");
  EXPECT_TRUE(empty.matches(&array));
  EXPECT_FALSE(filter_of("f", 1.0).matches(&array));
  const auto metadata = VectorMetadata::create(nlohmann::json::parse(R"({"a":1,"b":"x"})")).value();
  VectorFilter both = filter_of("a", 1.0);
  both.conditions.push_back(VectorFilterCondition::create("b", std::string("x")).value());
  EXPECT_TRUE(both.matches(std::optional<VectorMetadata>(metadata)));
  // The first two conditions still hold; the null condition on the absent field c alone turns the
  // answer to false.
  both.conditions.push_back(VectorFilterCondition::create("c", std::monostate{}).value());
  EXPECT_FALSE(both.matches(std::optional<VectorMetadata>(metadata)));
}

}  // namespace
}  // namespace morvex::engine::data::vector
