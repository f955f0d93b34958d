#include "engine/data/json/json_value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::json {
namespace {

using nlohmann::json;

json nest_arrays(size_t levels, json innermost) {
  json value = std::move(innermost);
  for (size_t i = 0; i < levels; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

void expect_refused(const json& value, std::string_view code, std::string_view message) {
  auto checked = validate_json_value(value);
  ASSERT_FALSE(checked.has_value()) << "expected " << code;
  EXPECT_EQ(checked.error().code(), code);
  EXPECT_EQ(checked.error().message(), message);
}

constexpr std::string_view kTooDeep = "invalid_argument.engine.json_document_too_deep";
constexpr std::string_view kTooDeepMessage = "JSON document exceeds the maximum nesting depth";
constexpr std::string_view kTooLarge = "invalid_argument.engine.json_document_too_large";
constexpr std::string_view kTooLargeMessage = "JSON document exceeds the maximum encoded size";
constexpr std::string_view kArray = "invalid_argument.engine.json_array_too_large";
constexpr std::string_view kArrayMessage = "JSON document contains an oversized array";

TEST(JsonValueTest, DepthLimitCountsContainersOnly) {
  EXPECT_OK(validate_json_value(json(5)));
  EXPECT_OK(validate_json_value(nest_arrays(100, json(1))));
  EXPECT_OK(validate_json_value(nest_arrays(99, json::object())));
  expect_refused(nest_arrays(101, json("x")), kTooDeep, kTooDeepMessage);
  expect_refused(nest_arrays(100, json::object()), kTooDeep, kTooDeepMessage);
  // A deep branch beside a shallow one is still found.
  json mixed = json::object();
  mixed["a"] = 1;
  mixed["z"] = nest_arrays(100, json::array());
  expect_refused(mixed, kTooDeep, kTooDeepMessage);
  // Far too deep input is refused without recursing over it.
  expect_refused(nest_arrays(5000, json::array()), kTooDeep, kTooDeepMessage);
}

TEST(JsonValueTest, EncodedSizeLimitIsExact) {
  // ["<text>"] encodes to the text plus four bytes.
  json at_limit = json::array({std::string(kMaxJsonEncodedBytes - 4, 'x')});
  EXPECT_OK(validate_json_value(at_limit));
  at_limit[0] = std::string(kMaxJsonEncodedBytes - 3, 'x');
  expect_refused(at_limit, kTooLarge, kTooLargeMessage);
  // Escapes count as written: a line feed takes two bytes.
  at_limit[0] = std::string(kMaxJsonEncodedBytes - 5, 'x') + "\n";
  expect_refused(at_limit, kTooLarge, kTooLargeMessage);
}

TEST(JsonValueTest, ArrayLimitIsExactAndFoundAnywhere) {
  json flat = json::array();
  flat.get_ref<json::array_t&>().resize(kMaxJsonArrayElements, json(0));
  EXPECT_EQ(max_array_size(flat), kMaxJsonArrayElements);
  EXPECT_OK(validate_json_value(flat));
  json nested = json::array({json::object()});
  nested[0]["inner"] = std::move(flat);
  nested[0]["inner"].push_back(0);
  EXPECT_EQ(max_array_size(nested), kMaxJsonArrayElements + 1);
  expect_refused(nested, kArray, kArrayMessage);
  EXPECT_EQ(max_array_size(json::object()), 0u);
  EXPECT_EQ(max_array_size(json("s")), 0u);
}

TEST(JsonValueTest, FirstFailingCheckWins) {
  std::string big(kMaxJsonEncodedBytes, 'x');
  expect_refused(nest_arrays(101, json(big)), kTooDeep, kTooDeepMessage);
  json both = json::object();
  both["a"] = json::array();
  both["a"].get_ref<json::array_t&>().resize(kMaxJsonArrayElements + 1, json(0));
  both["b"] = std::move(big);
  expect_refused(both, kTooLarge, kTooLargeMessage);
}

TEST(JsonValueTest, CreateKeepsMembersInKeyOrderAndCopiesDeeply) {
  json given = json::object();
  given["b"] = 1;
  given["a"] = json::array({1, -2, 1.5});
  ASSERT_OK_AND_ASSIGN(JsonValue value, JsonValue::create(std::move(given)));
  EXPECT_EQ(core::json::to_compact_text(value.tree()), R"({"a":[1,-2,1.5],"b":1})");
  JsonValue copy = value;
  json taken = std::move(value).take();
  taken["c"] = true;
  EXPECT_EQ(core::json::to_compact_text(copy.tree()), R"({"a":[1,-2,1.5],"b":1})");
  auto refused = JsonValue::create(nest_arrays(101, json(0)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), kTooDeep);
}

}  // namespace
}  // namespace morvex::engine::data::json
