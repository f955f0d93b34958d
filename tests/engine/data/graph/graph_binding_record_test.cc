/*
 * Pins the stored form of a graph binding row: one version byte followed by JSON text. A known
 * record is encoded and compared byte for byte, then decoded again under the graph and node it was
 * stored for. A table of damaged values follows, where the order of the decoder's checks matters
 * as much as the messages, since several rows have more than one fault. The last test calls the
 * target reader directly on parsed JSON, beneath the layer that handles the version byte and row
 * identity.
 */
#include "engine/data/graph/graph_binding_record.h"

#include <gtest/gtest.h>

#include "core/json/json_parser.h"
#include "engine/data/graph/graph_record_test_support.h"
#include "engine/data/graph/graph_stored_binding.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::as_text;
using graph_test::graph_name;
using graph_test::node_id;
using graph_test::row_value;

// The first byte is the format version, and a row starting with 0x02 or holding no bytes is
// rejected below. The encoder writes `properties` and an unset branch as explicit nulls, so
// dropping either would change the stored bytes.
constexpr std::string_view kBindingRowExample =
    "\x01" R"({"graph":"g","node_id":"a","properties":null,"binding":{"target":{"primitive":"kv","branch":null,"space":"default","key":"k1"}}})";

GraphBindingRecord binding_row_example() {
  auto target = GraphBindingTarget::create(GraphBindingPrimitive::Kv, std::nullopt, morvex::test::space("default"), "k1");
  EXPECT_TRUE(target.has_value());
  return GraphBindingRecord{graph_name("g"), node_id("a"), GraphEntityBinding{std::move(*target)}};
}

TEST(GraphBindingRecordTest, EncodesTheExampleAndRoundTrips) {
  const std::vector<uint8_t> bytes = encode_graph_binding_record(binding_row_example());
  EXPECT_EQ(as_text(bytes), kBindingRowExample);
  ASSERT_OK_AND_ASSIGN(GraphBindingRecord back, decode_graph_binding_record(graph_name("g"), node_id("a"), bytes));
  EXPECT_EQ(back, binding_row_example());

  // Whatever well-formed properties or object type the row holds is ignored.
  ASSERT_OK_AND_ASSIGN(GraphBindingRecord lenient,
                       decode_graph_binding_record(graph_name("g"), node_id("a"), row_value(
                           R"({"graph":"g","node_id":"a","properties":[1],"object_type":"_any",)"
                           R"("binding":[["kv",null,"default","k1"]],"x":{}})")));
  // The array form is positional: the outer array stands for the binding with its single target,
  // the inner one for primitive, branch, space and key. It must give the same record as the object
  // form.
  EXPECT_EQ(lenient, binding_row_example());
}

TEST(GraphBindingRecordTest, DamagedOrMismatchedRowsAreDataLoss) {
  struct BindingRowCase {
    std::string graph;
    std::string node;
    std::vector<uint8_t> value;
    std::string_view message;
  };
  // Wraps a target in a row whose identity matches g/a, so a failure can only come from the
  // target.
  auto with_target = [](std::string_view target) {
    return row_value(std::string(R"({"graph":"g","node_id":"a","binding":{"target":)") + std::string(target) + "}}");
  };
  const std::vector<uint8_t> example(kBindingRowExample.begin(), kBindingRowExample.end());
  // Rows with several faults fix which one is reported. A row for node a read under b, with no
  // binding either, reports the identity mismatch. With branch, space and key all empty the branch
  // is reported first; once the branch is valid the space is, and then the key.
  const BindingRowCase cases[] = {
      {"g", "b", example, "stored graph binding identity does not match its row key"},
      {"h", "a", example, "stored graph binding identity does not match its row key"},
      {"g", "a", {}, "stored graph binding record has an unknown format version"},
      {"g", "a", row_value("{}", 0x02), "stored graph binding record has an unknown format version"},
      {"g", "a", row_value(R"({"graph":"g","node_id":"a","binding":null})"),
       "stored graph binding record is missing binding data"},
      {"g", "a", row_value(R"({"graph":"g","node_id":"a"})"), "stored graph binding record is missing binding data"},
      {"g", "b", row_value(R"({"graph":"g","node_id":"a"})"), "stored graph binding identity does not match its row key"},
      {"g", "a", row_value(R"({"graph":"/","node_id":"a"})"), "stored graph binding graph name is invalid"},
      {"g", "a", row_value(R"({"graph":"g","node_id":" "})"), "stored graph binding node id is invalid"},
      {"g", "a", with_target(R"({"primitive":"kv","branch":"","space":"","key":""})"),
       "stored graph binding branch is invalid"},
      {"g", "a", with_target(R"({"primitive":"kv","branch":"main","space":"_system_","key":""})"),
       "stored graph binding space is invalid"},
      {"g", "a", with_target(R"({"primitive":"kv","branch":null,"space":"s","key":""})"),
       "stored graph binding target is invalid"},
      {"g", "a", with_target(R"({"space":"s"})"), "stored graph binding record cannot be decoded: missing field `primitive`"},
      {"g", "a", with_target(R"(["json","default","doc-1"])"),
       "stored graph binding record cannot be decoded: invalid length 3, expected struct StoredGraphBindingTarget with 4 elements"},
      {"g", "a", row_value(R"({"graph":"g","node_id":"a","binding":[]})"),
       "stored graph binding record cannot be decoded: invalid length 0, expected struct StoredGraphBinding with 1 element"},
      {"g", "a", row_value(R"({"graph":"g","node_id":"a","binding":{"target":{"primitive":"kv","space":"s","key":"k","key":"k"}}})"),
       "stored graph binding record cannot be decoded: duplicate field `key`"},
  };
  // The error code is the same for all cases, so only the message tells the faults apart.
  for (const auto& c : cases) {
    auto result = decode_graph_binding_record(graph_name(c.graph), node_id(c.node), c.value);
    ASSERT_FALSE(result.has_value()) << as_text(c.value);
    EXPECT_EQ(result.error().code(), "data_loss.engine.graph_binding_record");
    EXPECT_EQ(result.error().message(), c.message) << as_text(c.value);
  }
}

TEST(GraphBindingRecordTest, StoredTargetForms) {
  auto read_target = [](std::string_view text) {
    auto content = core::json::parse_content(text);
    EXPECT_TRUE(content.has_value());
    return read_stored_graph_binding_target(*content);
  };
  ASSERT_OK_AND_ASSIGN(StoredGraphBindingTarget from_array, read_target(R"(["json",null,"default","doc-1"])"));
  EXPECT_EQ(from_array, (StoredGraphBindingTarget{GraphBindingPrimitive::Json, std::nullopt, "default", "doc-1"}));
  ASSERT_OK_AND_ASSIGN(StoredGraphBindingTarget with_note,
                       read_target(R"({"note":{"a":1},"key":"k","space":"s","primitive":"graph"})"));
  // Object fields may come in any order, an unknown field is skipped, and an absent branch reads
  // the same as null.
  EXPECT_EQ(with_note, (StoredGraphBindingTarget{GraphBindingPrimitive::Graph, std::nullopt, "s", "k"}));
  // The key is missing too, but the primitive is reported first. The record decoder puts its own
  // "cannot be decoded" prefix before this text, as the table above shows.
  auto missing = read_target(R"({"space":"s"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing field `primitive`");
}

}  // namespace
}  // namespace morvex::engine::data::graph
