// The graph enumerations and binding records read from each of their forms
// with their exact messages, and written back in both writer forms.
#include "executor/types/graph_input/graph_binding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/types/graph_input/graph_enumerations.h"
#include "executor/types/graph_input/graph_input_test_support.h"

namespace morvex::executor::types::graph_input {
namespace graph_binding_test {
namespace {

namespace cj = core::json;

nlohmann::json binding_tree(std::string_view text) {
  auto tree = cj::parse_value_tree(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? *tree : nlohmann::json();
}

TEST(GraphEnumerations, ReadEveryMemberAndRefuseOtherShapes) {
  const std::pair<const char*, GraphBindingPrimitive> primitives[] = {
      {R"("kv")", GraphBindingPrimitive::kv},          {R"("json")", GraphBindingPrimitive::json},
      {R"("vector")", GraphBindingPrimitive::vector},  {R"("event")", GraphBindingPrimitive::event},
      {R"("graph")", GraphBindingPrimitive::graph},    {R"({"json":null})", GraphBindingPrimitive::json},
      {R"({"json":{}})", GraphBindingPrimitive::json},
  };
  for (const auto& [text, member] : primitives) {
    auto read = read_graph_binding_primitive(graph_input_content(text));
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    EXPECT_EQ(*read, member);
  }
  EXPECT_EQ(*read_graph_direction(graph_input_content(R"("both")")), GraphDirection::both);
  EXPECT_EQ(*read_graph_direction(binding_tree(R"({"incoming":null})")), GraphDirection::incoming);
  EXPECT_EQ(*read_graph_delete_policy(graph_input_content(R"({"keep_dangling":{}})")),
            GraphDeletePolicy::keep_dangling);

  const char* kPrimitives = "one of `kv`, `json`, `vector`, `event`, `graph`";
  EXPECT_EQ(graph_input_refusal(read_graph_binding_primitive(graph_input_content(R"("KV")"))),
            std::string("unknown variant `KV`, expected ") + kPrimitives);
  EXPECT_EQ(graph_input_refusal(read_graph_binding_primitive(binding_tree(R"({"json":{}})"))),
            "invalid type: map, expected unit");
  EXPECT_EQ(graph_input_refusal(read_graph_binding_primitive(graph_input_content(R"({"json":1})"))),
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(graph_input_refusal(read_graph_delete_policy(graph_input_content(R"({"cascade":null,"detach":null})"))),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(graph_input_refusal(read_graph_delete_policy(graph_input_content(R"("Detach")"))),
            "unknown variant `Detach`, expected one of `cascade`, `detach`, `keep_dangling`");
  EXPECT_EQ(graph_input_refusal(read_graph_direction(graph_input_content("3"))),
            "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(graph_input_refusal(read_graph_direction(binding_tree("[]"))),
            "invalid type: sequence, expected string or map");

  std::string out;
  cj::JsonWriter writer(out);
  writer.begin_array();
  write_graph_enumeration(writer, GraphBindingPrimitive::vector);
  write_graph_enumeration(writer, GraphDirection::outgoing);
  write_graph_enumeration(writer, GraphDeletePolicy::keep_dangling);
  writer.end_array();
  EXPECT_EQ(out, R"(["vector","outgoing","keep_dangling"])");
}

TEST(GraphBindingRecords, GoodTargetsAndBindingsRoundTripInBothWriterForms) {
  const GraphBindingTarget plain{GraphBindingPrimitive::kv, std::nullopt, "default", "k1"};
  const GraphBindingTarget branched{GraphBindingPrimitive::json, "main", "", "doc"};
  const std::pair<const char*, GraphBindingTarget> good[] = {
      {R"({"primitive":"kv","space":"default","key":"k1"})", plain},
      {R"({"key":"k1","branch":null,"note":[1,{"x":2}],"space":"default","primitive":{"kv":null}})", plain},
      {R"(["kv",null,"default","k1"])", plain},
      {R"({"primitive":"json","branch":"main","space":"","key":"doc"})", branched},
      {R"(["json","main","","doc"])", branched},
  };
  for (const auto& [text, target] : good) {
    for (GraphInputForm form : {GraphInputForm::buffered, GraphInputForm::value_tree, GraphInputForm::text}) {
      auto read = form == GraphInputForm::text         ? GraphBindingTarget::deserialize_text(text)
                  : form == GraphInputForm::value_tree ? GraphBindingTarget::deserialize(binding_tree(text))
                                                       : GraphBindingTarget::deserialize(graph_input_content(text));
      ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
      EXPECT_EQ(*read, target) << text;
    }
    const GraphEntityBinding binding{target};
    std::string wrapped = std::string(R"({"target":)") + text + "}";
    EXPECT_EQ(*GraphEntityBinding::deserialize(graph_input_content(wrapped)), binding) << wrapped;
    EXPECT_EQ(*GraphEntityBinding::deserialize_text("[" + std::string(text) + "]"), binding) << text;
    EXPECT_EQ(*GraphEntityBinding::deserialize(binding.to_value_tree()), binding);
    EXPECT_EQ(*GraphEntityBinding::deserialize_text(graph_input_text(binding)), binding);
  }
  EXPECT_EQ(graph_input_text(plain), R"({"primitive":"kv","space":"default","key":"k1"})");
  EXPECT_EQ(graph_input_text(GraphEntityBinding{branched}),
            R"({"target":{"primitive":"json","branch":"main","space":"","key":"doc"}})");
  // A value tree orders its keys by name; an export prints it that way.
  EXPECT_EQ(cj::to_compact_text(GraphEntityBinding{branched}.to_value_tree()),
            R"({"target":{"branch":"main","key":"doc","primitive":"json","space":""}})");
}

TEST(GraphBindingRecords, BadTargetsAndBindingsFailWithTheirMessages) {
  const GraphInputRefusal buffered[] = {
      {R"({"primitive":"kv","key":"k"})", "missing field `space`"},
      {R"({"primitive":"kv"})", "missing field `space`"},
      {R"({"space":"s","key":"k"})", "missing field `primitive`"},
      {R"({"primitive":"kv","branch":null,"branch":"b","space":"s","key":"k"})", "duplicate field `branch`"},
      {R"({"primitive":"kv","space":5,"key":"k"})", "invalid type: integer `5`, expected a string"},
      {R"({"primitive":"kv","space":"s","key":null})", "invalid type: null, expected a string"},
      {R"(["kv"])", "invalid length 2, expected struct GraphBindingTarget with 4 elements"},
      {R"([])", "invalid length 0, expected struct GraphBindingTarget with 4 elements"},
      {R"(["kv",null,"s"])", "invalid length 3, expected struct GraphBindingTarget with 4 elements"},
      {R"(["kv",null,"s","k","x"])", "invalid length 5, expected 4 elements in sequence"},
      {R"("kv")", "invalid type: string \"kv\", expected struct GraphBindingTarget"},
  };
  for (const auto& c : buffered)
    EXPECT_EQ(graph_input_refusal(GraphBindingTarget::deserialize(graph_input_content(c.text))), c.message) << c.text;
  EXPECT_EQ(graph_input_refusal(GraphBindingTarget::deserialize(binding_tree(R"(["kv",null,"s","k","x"])"))),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(graph_input_refusal(GraphBindingTarget::deserialize_text(R"(["kv",null,"s","k","x"])")),
            "trailing characters");
  EXPECT_EQ(graph_input_refusal(GraphBindingTarget::deserialize_text(R"(["kv",null,5,"k","x"])")),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(
      graph_input_refusal(GraphBindingTarget::deserialize_text(R"({"primitive":{"json":{}},"space":"s","key":"k"})")),
      "invalid type: map, expected unit");
  const char* text_shapes[] = {R"(5)", R"({})", R"({"kv":null,"json":null})"};
  for (const char* primitive : text_shapes) {
    std::string text = std::string(R"({"primitive":)") + primitive + R"(,"space":"s","key":"k"})";
    EXPECT_EQ(graph_input_refusal(GraphBindingTarget::deserialize_text(text)), "expected value") << text;
  }

  const GraphInputRefusal bindings[] = {
      {R"({})", "missing field `target`"},
      {R"({"note":1})", "missing field `target`"},
      {R"({"target":null})", "invalid type: null, expected struct GraphBindingTarget"},
      {R"({"target":["kv",null,"s","k"],"target":["kv",null,"s","k"]})", "duplicate field `target`"},
      {R"([])", "invalid length 0, expected struct GraphEntityBinding with 1 element"},
      {R"([["kv",null,"s","k"],1])", "invalid length 2, expected 1 element in sequence"},
      {R"(true)", "invalid type: boolean `true`, expected struct GraphEntityBinding"},
  };
  for (const auto& c : bindings)
    EXPECT_EQ(graph_input_refusal(GraphEntityBinding::deserialize(graph_input_content(c.text))), c.message) << c.text;
  EXPECT_EQ(graph_input_refusal(GraphEntityBinding::deserialize_text(R"({"target":["kv",null,"s","k"]} x)")),
            "trailing characters at line 1 column 32");
}

}  // namespace
}  // namespace graph_binding_test
}  // namespace morvex::executor::types::graph_input
