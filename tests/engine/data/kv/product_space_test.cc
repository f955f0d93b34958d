/*
 * Checks which names ProductSpace::create accepts and the exact code and message for those it
 * refuses, then how the JSON reader passes such a refusal on. The reader reports errors as plain
 * text, where create gives a structured error.
 */
#include "engine/data/kv/product_space.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvex::engine::data::kv {
namespace {

// Where a name breaks two rules the earlier one decides: an underscore followed by 65536 letters
// is reported as reserved, not as too long.
TEST(ProductSpaceTest, RulesInOrder) {
  struct Case {
    // An owning string, since some names are built at run time and one has a zero byte inside.
    // That one is constructed with its length of 3, because a bare literal would end at the zero.
    std::string name;
    std::string_view code;  // empty: accepted
    std::string_view message;
  };
  // The longest accepted name has 65535 bytes, the largest length a u16 can hold. Tab and carriage
  // return pass, line feed and zero do not.
  const Case cases[] = {
      {"default", {}, {}},
      {"tab\there\r", {}, {}},
      {std::string(65535, 'a'), {}, {}},
      {"", "invalid_argument.engine.product_space", "product space must not be empty"},
      {"_system_", "invalid_argument.engine.product_space_reserved", "product space is reserved for engine control data"},
      {"_", "invalid_argument.engine.product_space_reserved", "product space is reserved for engine control data"},
      {"_" + std::string(65536, 'a'), "invalid_argument.engine.product_space_reserved",
       "product space is reserved for engine control data"},
      {std::string(65536, 'a'), "invalid_argument.engine.product_space", "product space is too long"},
      {"a\nb", "invalid_argument.engine.product_space", "product space contains an unsupported control byte"},
      {std::string("a\0b", 3), "invalid_argument.engine.product_space",
       "product space contains an unsupported control byte"},
  };
  for (const Case& c : cases) {
    auto space = ProductSpace::create(c.name);
    if (c.code.empty()) {
      ASSERT_TRUE(space.has_value()) << space.error().to_string();
      EXPECT_EQ(space->as_str(), c.name);
    } else {
      // Prints at most 20 bytes, as a name here can run past 65,000.
      ASSERT_FALSE(space.has_value()) << c.name.substr(0, 20);
      EXPECT_EQ(space.error().code(), c.code);
      EXPECT_EQ(space.error().message(), c.message);
    }
  }
}

TEST(ProductSpaceTest, JsonReader) {
  auto read = product_space_from_json(nlohmann::json("s"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->as_str(), "s");
  auto empty = product_space_from_json(nlohmann::json(""));
  ASSERT_FALSE(empty.has_value());
  // The text is the engine error's code and message joined by a colon and a space.
  EXPECT_EQ(empty.error(), "invalid_argument.engine.product_space: product space must not be empty");
  // A number is refused for its type and not converted to the name "1".
  auto number = product_space_from_json(nlohmann::json(1));
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace morvex::engine::data::kv
