#include "engine/data/graph/graph_names.h"

#include <gtest/gtest.h>

#include "engine/data/graph/graph_binding_target.h"

namespace morvex::engine::data::graph {
namespace {

struct Case {
  std::string text;
  std::string_view code;  // empty: accepted
  std::string_view message;
};

template <class Name>
void check(const Case& c) {
  auto name = Name::create(c.text);
  if (c.code.empty()) {
    ASSERT_TRUE(name.has_value()) << c.text << ": " << name.error().to_string();
    EXPECT_EQ(name->as_str(), c.text);
  } else {
    ASSERT_FALSE(name.has_value()) << c.text;
    EXPECT_EQ(name.error().code(), c.code) << c.text;
    EXPECT_EQ(name.error().message(), c.message) << c.text;
  }
}

TEST(GraphNamesTest, GraphNameRules) {
  constexpr std::string_view kCode = "invalid_argument.engine.graph_name";
  const Case cases[] = {
      {"g_", {}, {}},
      {" x ", {}, {}},
      {"a\xC2\xA0", {}, {}},
      {"a\xE2\x82\xAC" "b", {}, {}},
      {std::string(256, 'g'), {}, {}},
      {std::string(""), kCode, "graph name must not be empty"},
      {"\t", kCode, "graph name must not be empty"},
      {"\xC2\xA0", kCode, "graph name must not be empty"},
      {std::string(257, 'g'), kCode, "graph name exceeds the maximum length"},
      {std::string(300, 'g') + "\x01", kCode, "graph name exceeds the maximum length"},
      {"_" + std::string(300, 'g'), kCode, "graph name exceeds the maximum length"},
      {"a\x7F" "b", kCode, "graph name contains an unsupported control byte"},
      {"a\xC2\x9F" "b", kCode, "graph name contains an unsupported control byte"},
      {"_a/b", "invalid_argument.engine.graph_name_reserved", "graph name is reserved for engine internals"},
      {"a/b", kCode, "graph name must not contain `/`"},
  };
  for (const Case& c : cases) check<GraphName>(c);
}

TEST(GraphNamesTest, OtherNameRules) {
  check<GraphNodeId>({"_a/b", {}, {}});
  check<GraphNodeId>({std::string(1024, 'n'), {}, {}});
  check<GraphNodeId>({std::string(1025, 'n'), "invalid_argument.engine.graph_node_id",
                      "graph node id exceeds the maximum length"});
  check<GraphNodeId>({"  ", "invalid_argument.engine.graph_node_id", "graph node id must not be empty"});
  check<GraphEdgeType>({"a/b", {}, {}});
  check<GraphEdgeType>({"_e", "invalid_argument.engine.graph_edge_type_reserved",
                        "graph edge type is reserved for engine internals"});
  check<GraphTypeName>({"a/_b", {}, {}});
  check<GraphTypeName>({"_T", "invalid_argument.engine.graph_type_name_reserved",
                        "graph type name is reserved for engine internals"});
  check<GraphTypeName>({"a\nb", "invalid_argument.engine.graph_type_name",
                        "graph type name contains an unsupported control byte"});
}

TEST(GraphNamesTest, BindingTargetKeyRule) {
  auto space = *kv::ProductSpace::create("s");
  auto ok = GraphBindingTarget::create(GraphBindingPrimitive::Event, std::nullopt, space, "_k/1");
  ASSERT_TRUE(ok.has_value());
  auto bad = GraphBindingTarget::create(GraphBindingPrimitive::Event, std::nullopt, space, std::string(1025, 'k'));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "invalid_argument.engine.graph_binding: graph binding key exceeds the maximum length");
  EXPECT_EQ(binding_primitive_from_name("graph"), GraphBindingPrimitive::Graph);
  EXPECT_FALSE(binding_primitive_from_name("Graph").has_value());
}

}  // namespace
}  // namespace morvex::engine::data::graph
