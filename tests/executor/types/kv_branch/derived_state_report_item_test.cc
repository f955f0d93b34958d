/*
 * Checks the JSON form of derived-state report items: the exact text written, the value tree, and
 * what the readers accept or refuse. Single items go through the shared helpers, which run every
 * text along both the buffered route and the value-tree route, so the two must agree unless a row
 * says otherwise. Lists go through the free functions for writing, tree building and reading, and
 * are read here from buffered content only.
 */
#include "executor/types/kv_branch/derived_state_report_item.h"

#include <gtest/gtest.h>

#include "executor/types/kv_branch/branch_record_test_support.h"

namespace morvex::executor::types::kv_branch {
namespace {

using namespace kv_branch::testing;

TEST(DerivedStateReportRecords, WrittenBothWaysAndReadBack) {
  const DerivedStateReportItem rebuild{ComparedCapability::vector_collection, DerivedStateDisposition::rebuild_required};
  const DerivedStateReportItem current{ComparedCapability::kv, DerivedStateDisposition::current};
  EXPECT_EQ(text_of(rebuild), R"({"capability":"vector_collection","disposition":"rebuild_required"})");
  // The tree dump can equal the written text only because `capability` sorts before `disposition`:
  // nlohmann objects keep their keys sorted, while the writer uses its own order.
  EXPECT_EQ(rebuild.to_value_tree().dump(), text_of(rebuild));
  EXPECT_EQ(text_of(current), R"({"capability":"kv","disposition":"current"})");
  for (const auto& item : {rebuild, current}) expect_reads(text_of(item), item);
  // In the array form position decides the field, and a disposition may also be given as a map
  // whose single key is the variant name with null under it.
  expect_reads(R"(["vector_collection",{"rebuild_required":null}])", rebuild);
  // Repeating a key is accepted by both routes for this record, and key order does not matter.
  expect_reads(R"({"disposition":"current","capability":"kv","disposition":"current"})", current);

  std::string out;
  core::json::JsonWriter writer(out);
  write_derived_state(writer, {});
  EXPECT_EQ(out, "[]");
  EXPECT_EQ(derived_state_to_value_tree({rebuild, current}).dump(),
            "[" + text_of(rebuild) + "," + text_of(current) + "]");
  auto list = core::json::parse_content("[" + text_of(rebuild) + "," + text_of(current) + "]");
  ASSERT_TRUE(list.has_value());
  auto read = read_derived_state(*list, core::json::ContentSource::buffered);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (std::vector<DerivedStateReportItem>{rebuild, current}));
  // A null list is refused, not read as an empty one.
  auto null_list = read_derived_state(core::json::JsonContent::null(), core::json::ContentSource::buffered);
  ASSERT_FALSE(null_list.has_value());
  EXPECT_EQ(null_list.error().message(), "invalid type: null, expected a sequence");
  // One bad element fails the whole list, even after a good one. The message is the element's own:
  // `["kv"]` holds 1 of the 2 values needed.
  auto bad_element = core::json::parse_content(R"([{"capability":"kv","disposition":"current"},["kv"]])");
  auto refused = read_derived_state(*bad_element, core::json::ContentSource::buffered);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid length 1, expected struct DerivedStateReportItem with 2 elements");
}

TEST(DerivedStateReportRecords, Refusals) {
  // Keys in the rows with two faults are already in sorted order, so both routes meet the same
  // fault first: `nope` before `zone`, and `abc` before `capability`.
  const struct {
    const char* body;
    const char* message;
    // Left empty, this makes expect_refused demand the buffered message from the tree route too.
    // Just the row with three elements sets it, as the routes word an overlong array differently.
    const char* tree_message = "";
  } cases[] = {
      {R"({"capability":"kv","disposition":"Current"})",
       "unknown variant `Current`, expected `current` or `rebuild_required`"},
      {R"({"capability":"kv","disposition":"rebuild-required"})",
       "unknown variant `rebuild-required`, expected `current` or `rebuild_required`"},
      {R"({"capability":"kv","disposition":{}})", "invalid value: map, expected map with a single key"},
      {R"({"capability":"kv","disposition":{"current":null,"rebuild_required":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"capability":"kv","disposition":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"capability":"kv","disposition":"current","space":"s"})",
       "unknown field `space`, expected `capability` or `disposition`"},
      {R"({})", "missing field `capability`"},
      {R"({"capability":"nope","zone":1})",
       "unknown variant `nope`, expected one of `kv`, `json`, `vector`, `vector_collection`, `event`, "
       "`graph_metadata`, `graph_node`, `graph_edge`, `graph_ontology`"},
      {R"({"abc":1,"capability":"nope"})", "unknown field `abc`, expected `capability` or `disposition`"},
      {R"(["kv"])", "invalid length 1, expected struct DerivedStateReportItem with 2 elements"},
      {R"(["kv","current",3])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct DerivedStateReportItem"},
  };
  for (const auto& c : cases) expect_refused<DerivedStateReportItem>(c.body, c.message, c.tree_message);
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
