/*
 * Checks the admin describe records in both directions: the exact text they write, and what they
 * accept or refuse when read. One filled-in record and its expected text serve both tests: the
 * first compares the written form and reads it back, the second cuts pieces out of that text to
 * build faulty inputs. Most reads run on the buffered path and on the value tree path, and
 * refusals are compared by their exact message. The two paths share their messages here except for
 * an array with too many elements.
 */
#include "executor/types/admin/admin_describe_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executor/types/admin/admin_record_test_support.h"

namespace morvex::executor::types::admin {
namespace {

using morvex::test::text_of;
using test::expect_round_trips;
using test::Path;
using test::read_on;
using test::refusal_on;
using vector_input::VectorDistanceMetric;

// The three counts differ (3, 2, 1), as do the two config flags, so a writer that mixed up
// neighbours would not match the expected text. The eight capability flags are all true, so a swap
// among those would go unnoticed here.
AdminDescribe described() {
  AdminDescribe d;
  d.version = "1.2.5";
  d.target = AdminOpenTarget::durable_local;
  d.default_branch = "default";
  d.branch = "feature";
  d.branches = {"default", "feature"};
  d.spaces = {"default", "docs"};
  d.primitives = AdminPrimitives{3, 2, 1, {{"emb", 4, VectorDistanceMetric::dot_product, 5}}, {{"g1", 2, 1}}};
  d.config = AdminConfig{AdminOpenTarget::durable_local, false, true, "default"};
  d.capabilities = AdminCapabilities{true, true, true, true, true, true, true, true};
  return d;
}

constexpr std::string_view kDescribedText =
    R"({"version":"1.2.5","target":"durable_local","default_branch":"default","branch":"feature",)"
    R"("branches":["default","feature"],"spaces":["default","docs"],"primitives":{"kv_count":3,"json_count":2,)"
    R"("event_count":1,"vector_collections":[{"name":"emb","dimension":4,"metric":"dot_product","count":5}],)"
    R"("graphs":[{"name":"g1","node_count":2,"edge_count":1}]},"config":{"target":"durable_local","created":false,)"
    R"("durable":true,"default_branch":"default"},"capabilities":{"kv":true,"json":true,"event":true,"vector":true,)"
    R"("vector_index":true,"graph_core":true,"arrow":true,"inference":true}})";

TEST(AdminDescribeRecords, WritesEveryFieldInDeclarationOrder) {
  EXPECT_EQ(text_of(described()), kDescribedText);
  EXPECT_EQ(text_of(AdminGraph{"g1", 2, 1}), R"({"name":"g1","node_count":2,"edge_count":1})");
  // A default record still writes its zero counts and its empty lists; nothing is left out for
  // being empty.
  const AdminPrimitives empty;
  EXPECT_EQ(text_of(empty), R"({"kv_count":0,"json_count":0,"event_count":0,"vector_collections":[],"graphs":[]})");
  // The value tree prints its keys sorted, so event_count leads here while kv_count leads in the
  // text above.
  EXPECT_EQ(empty.to_value_tree().dump(),
            R"({"event_count":0,"graphs":[],"json_count":0,"kv_count":0,"vector_collections":[]})");
  expect_round_trips(described());
  expect_round_trips(empty);
  for (Path path : {Path::buffered, Path::value_tree}) {
    // A record may also come as an array whose elements follow declaration order: name,
    // node_count, edge_count.
    auto graph = read_on<AdminGraph>(path, R"(["g1",2,1])");
    ASSERT_TRUE(graph.has_value());
    EXPECT_EQ(*graph, (AdminGraph{"g1", 2, 1}));
    // The keys come in reverse order behind an unknown one with a nested value, which must be
    // skipped whole. The count is 2^64 - 1, the largest u64, so a detour through a signed integer
    // or a double would change it.
    auto count = read_on<AdminPrimitives>(
        path, R"({"note":{"x":[1,2]},"graphs":[],"vector_collections":[],"event_count":0,"json_count":0,)"
              R"("kv_count":18446744073709551615})");
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(count->kv_count, 18446744073709551615ull);
  }
}

TEST(AdminDescribeRecords, RefusalsNameTheFirstFault) {
  std::string without_capabilities(kDescribedText);
  // Capabilities is the last member, so erasing from its comma to the end also takes the closing
  // brace, which the next line puts back.
  without_capabilities.erase(without_capabilities.find(R"(,"capabilities")"));
  without_capabilities += "}";
  std::string without_version = without_capabilities;
  // Keeps the opening brace at position 0 and erases up to the first target key, which starts at
  // 19, so 18 characters go. This text lacks capabilities too, yet the refusal must name version,
  // the earlier member.
  without_version.erase(1, without_version.find(R"("target")") - 1);
  // Holds the first eight elements and leaves the array open, so each use appends its own ending.
  // The seventh element is an object and the eighth an array: nested records may use either form.
  std::string eight = R"(["1.2.5","cache","d","d",[],[],)"
                      R"({"kv_count":0,"json_count":0,"event_count":0,"vector_collections":[],"graphs":[]},)"
                      R"(["cache",true,false,"d"])";
  const std::string nine = eight + R"(,[true,true,true,true,true,true,true,true])";
  struct Case {
    std::string text;
    std::string message;
  };
  // A bad value is reported before members that are missing: the memory and null cases lack most
  // members, but the message is about the value.
  const Case cases[] = {
      {without_capabilities, "missing field `capabilities`"},
      {without_version, "missing field `version`"},
      {eight + "]", "invalid length 8, expected struct AdminDescribe with 9 elements"},
      {R"({"version":"1","target":"memory"})", "unknown variant `memory`, expected `cache` or `durable_local`"},
      {R"({"branches":null})", "invalid type: null, expected a sequence"},
      {R"(7)", "invalid type: integer `7`, expected struct AdminDescribe"},
  };
  for (const auto& c : cases) {
    for (Path path : {Path::buffered, Path::value_tree}) EXPECT_EQ(refusal_on<AdminDescribe>(path, c.text), c.message);
  }
  auto nine_read = read_on<AdminDescribe>(Path::buffered, nine + "]");
  ASSERT_TRUE(nine_read.has_value()) << nine_read.error().message();
  // Ten elements are refused on both paths, but with different wording, so this pair stays outside
  // the shared loop.
  EXPECT_EQ(refusal_on<AdminDescribe>(Path::buffered, nine + ",1]"),
            "invalid length 10, expected 9 elements in sequence");
  EXPECT_EQ(refusal_on<AdminDescribe>(Path::value_tree, nine + ",1]"),
            "invalid length 10, expected fewer elements in array");
  for (Path path : {Path::buffered, Path::value_tree}) {
    // Seven of the eight flags are given; the absent one is refused, not taken as false.
    EXPECT_EQ(refusal_on<AdminCapabilities>(
                  path, R"({"kv":true,"json":true,"event":true,"vector":true,"vector_index":true,"graph_core":true,)"
                        R"("arrow":true})"),
              "missing field `inference`");
    EXPECT_EQ(refusal_on<AdminPrimitives>(path, R"({"kv_count":-1})"), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(refusal_on<AdminPrimitives>(path, R"({"kv_count":1.5})"),
              "invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(refusal_on<AdminGraph>(path, R"(["g"])"), "invalid length 1, expected struct AdminGraph with 3 elements");
  }
}

}  // namespace
}  // namespace morvex::executor::types::admin
