/*
 * Checks the records that describe how two branches differ: a comparison holds spaces, and each
 * space holds lists of entities with an identity and a version. One constant is written as text
 * and as a value tree, and the records are read back from object, array and mixed forms. Tables
 * then cover the refusals, including unknown fields, which these records reject at all three
 * levels. Reading from buffered content and from a value tree mostly agrees, and the loop over the
 * space cases deals with the one case where only the tree refuses.
 */
#include "executor/types/kv_branch/branch_comparison_item.h"

#include <gtest/gtest.h>

#include "executor/types/kv_branch/branch_record_test_support.h"

namespace morvex::executor::types::kv_branch {
namespace {

using namespace kv_branch::testing;

// One space has entries and the other has none, so filled and empty lists are both written. The
// versions are the two ends of the u64 range, and one identity is empty, which must come out as an
// empty string and not as null.
const BranchComparisonItem kComparison{
    "main",
    "feature",
    {SpaceComparisonItem{"default", ComparedCapability::kv, {{bytes("k"), 0}}, {}, {{bytes(""), 18446744073709551615ull}}},
     SpaceComparisonItem{"s", ComparedCapability::graph_edge, {}, {}, {}}}};

TEST(BranchComparisonRecords, WrittenBothWaysAndReadBackInEveryForm) {
  const std::string text = text_of(kComparison);
  EXPECT_EQ(text,
            R"({"branch_a":"main","branch_b":"feature","spaces":[)"
            R"({"space":"default","capability":"kv","added":[{"identity":"aw==","version":0}],"removed":[],)"
            R"("modified":[{"identity":"","version":18446744073709551615}]},)"
            R"({"space":"s","capability":"graph_edge","added":[],"removed":[],"modified":[]}]})");
  const std::string tree = kComparison.to_value_tree().dump();
  // Sorting moves `space` from first to last inside a space and puts `modified` before `removed`.
  // The outer keys are already in alphabetical order, so that level looks the same in both
  // outputs.
  EXPECT_EQ(tree,
            R"({"branch_a":"main","branch_b":"feature","spaces":[)"
            R"({"added":[{"identity":"aw==","version":0}],"capability":"kv",)"
            R"("modified":[{"identity":"","version":18446744073709551615}],"removed":[],"space":"default"},)"
            R"({"added":[],"capability":"graph_edge","modified":[],"removed":[],"space":"s"}]})");
  expect_reads(text, kComparison);
  expect_reads(tree, kComparison);
  // Array form at every level, identities as byte arrays, a unit variant as an object.
  expect_reads(R"(["main","feature",[["default",{"kv":null},[[[107],0]],[],[{"version":18446744073709551615,)"
               R"("identity":[]}]],{"space":"s","capability":"graph_edge","added":[],"removed":[],"modified":[]}]])",
               kComparison);
  // A key repeated in the text: the later value counts.
  expect_reads(R"({"branch_a":"x","branch_a":"main","branch_b":"feature","spaces":[]})",
               BranchComparisonItem{"main", "feature", {}});
}

TEST(BranchComparisonRecords, EveryCapabilityByNameAndRefusals) {
  // The position in this list is the numeric value of the enumerator, because the loop casts its
  // index: 0 is `kv` and 7 is `graph_edge`. A new or moved enumerator needs the same change here
  // and in the list of names inside the error message below.
  const char* names[] = {"kv",         "json",           "vector",     "vector_collection", "event",
                         "graph_metadata", "graph_node", "graph_edge", "graph_ontology"};
  // The bound must equal the length of `names`; a larger one would read past the array.
  for (size_t i = 0; i < 9; ++i) {
    const SpaceComparisonItem item{"s", static_cast<ComparedCapability>(i), {}, {}, {}};
    EXPECT_EQ(name(item.capability), names[i]);
    EXPECT_EQ(item.to_value_tree()["capability"], names[i]);
    expect_reads(text_of(item), item);
  }
  const std::string all_nine =
      "one of `kv`, `json`, `vector`, `vector_collection`, `event`, `graph_metadata`, `graph_node`, `graph_edge`, "
      "`graph_ontology`";
  const std::string space_fields = "one of `space`, `capability`, `added`, `removed`, `modified`";
  // Variant names are case sensitive, so `KV` and `Kv` are both unknown. A variant may also be an
  // object, but with exactly one key: none or two give the same message. A wrong type is reported
  // before missing fields, as `{"space":1}` shows.
  const struct {
    const char* body;
    std::string message;
    // Set where the value tree gives a different message from buffered content.
    std::string tree_message = {};
  } cases[] = {
      {R"({"space":"s","capability":"KV","added":[],"removed":[],"modified":[]})", "unknown variant `KV`, expected " + all_nine},
      {R"({"space":"s","capability":"Kv","added":[],"removed":[],"modified":[]})", "unknown variant `Kv`, expected " + all_nine},
      {R"({"space":"s","capability":{},"added":[],"removed":[],"modified":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"space":"s","capability":{"kv":null,"json":null},"added":[],"removed":[],"modified":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"space":"s","capability":3,"added":[],"removed":[],"modified":[]})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"space":"s","capability":{"kv":{}},"added":[],"removed":[],"modified":[]})", "",
       "invalid type: map, expected unit"},
      {R"({"space":"s","capability":"kv","added":null,"removed":[],"modified":[]})",
       "invalid type: null, expected a sequence"},
      // The first fault in key order: `added` before `zone`, `abc` before `added`.
      {R"({"added":7,"capability":"kv","modified":[],"removed":[],"space":"s","zone":1})",
       "invalid type: integer `7`, expected a sequence"},
      {R"({"abc":1,"added":7,"capability":"kv","modified":[],"removed":[],"space":"s"})",
       "unknown field `abc`, expected " + space_fields},
      {R"({"space":"s","capability":"kv"})", "missing field `added`"},
      {R"({"space":1})", "invalid type: integer `1`, expected a string"},
      {R"("s")", "invalid type: string \"s\", expected struct SpaceComparisonItem"},
      {R"(["s","kv",[],[]])", "invalid length 4, expected struct SpaceComparisonItem with 5 elements"},
      {R"(["s","kv",[],[],[],[]])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // An empty message marks a row on which the two routes disagree about acceptance, so it can't
    // go through the common refusal check. The row `{"kv":{}}` is the one that takes this path.
    if (c.message.empty()) {
      // Accepted from buffered content (an empty object for the unit), refused from a value tree.
      EXPECT_TRUE(from_buffered<SpaceComparisonItem>(c.body).has_value()) << c.body;
      auto refused = from_tree<SpaceComparisonItem>(c.body);
      // Must stop here on failure, since the next line calls error(), which needs a refused
      // result. It ends the whole test, so later rows are not tried.
      ASSERT_FALSE(refused.has_value()) << c.body;
      EXPECT_EQ(refused.error().message(), c.tree_message);
      continue;
    }
    expect_refused<SpaceComparisonItem>(c.body, c.message, c.tree_message);
  }
  // A version has to be a non-negative integer written as such: 2.0 is refused as floating point
  // although it is whole, and `"7"` is refused as a string. With two known fields the message
  // joins them by `or` instead of using `one of`.
  const struct {
    const char* body;
    const char* message;
  } entity_cases[] = {
      {R"({"identity":"","version":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"identity":"","version":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"identity":"","version":"7"})", "invalid type: string \"7\", expected u64"},
      {R"({"identity":"","space":"s","version":1})", "unknown field `space`, expected `identity` or `version`"},
      {R"({})", "missing field `identity`"},
  };
  for (const auto& c : entity_cases) expect_refused<ComparedEntityItem>(c.body, c.message);
  expect_refused<BranchComparisonItem>(R"(["a","b"])",
                                       "invalid length 2, expected struct BranchComparisonItem with 3 elements");
  // The three required fields are present and valid here, so the extra `x` alone causes the
  // refusal.
  expect_refused<BranchComparisonItem>(R"({"branch_a":"a","branch_b":"b","spaces":[],"x":1})",
                                       "unknown field `x`, expected one of `branch_a`, `branch_b`, `spaces`");
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
