/*
 * Checks which texts may become graph names, node ids, edge types and type names, and the exact
 * code and message for those refused. A shared helper runs create on one text at a time. A sweep
 * then moves single deciding characters through short texts and holds the separate check function
 * to the answer create gives. The last test covers the key of a binding target and the lookup of
 * binding primitives by name.
 */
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

// Works for any name type with a static create and an as_str. A failed ASSERT returns from this
// helper only, so the calling test goes on to its next case.
template <class Name>
void check(const Case& c) {
  auto name = Name::create(c.text);
  if (c.code.empty()) {
    ASSERT_TRUE(name.has_value()) << c.text << ": " << name.error().to_string();
    // An accepted text is kept byte for byte: the spaces around x in the graph name cases are not
    // trimmed.
    EXPECT_EQ(name->as_str(), c.text);
  } else {
    ASSERT_FALSE(name.has_value()) << c.text;
    EXPECT_EQ(name.error().code(), c.code) << c.text;
    EXPECT_EQ(name.error().message(), c.message) << c.text;
  }
}

TEST(GraphNamesTest, GraphNameRules) {
  constexpr std::string_view kCode = "invalid_argument.engine.graph_name";
  // Texts that break two rules fix the order of the checks: blank before control byte (a lone tab
  // is empty), length before control byte and before the reserved underscore, and reserved before
  // the slash. Bytes from 0x80 up are judged as whole characters: 0xC2 0x9F is a control
  // character, but 0x82 inside a three-byte character is fine. Some literals are split after a hex
  // escape because the b that follows is a hex digit and would be read into it.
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
  // Node ids have neither the underscore nor the slash rule and may be 1024 bytes long, against
  // 256 for graph names. Edge types and type names allow a slash and reserve the underscore only
  // at the very start, so a/_b passes.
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

// A byte that decides the answer is put at every place of texts of every
// length up to 19 bytes (where a check reading several bytes a step would
// go wrong); the check a load makes must give what create gives, leave the
// text until the name is made, and then move it over.
TEST(GraphNamesTest, EachByteDecidesWhereverItSits) {
  constexpr std::string_view kCode = "invalid_argument.engine.graph_node_id";
  struct Mark {
    std::string_view bytes;
    std::string_view base;  // the text the mark is put into, repeated
    std::string_view message;  // empty: accepted
  };
  // The zero byte needs its length given, since a view made from the bare literal would end before
  // it and be empty.
  const Mark marks[] = {
      {std::string_view("\x00", 1), "a", "graph node id contains an unsupported control byte"},
      {"\x1F", "a", "graph node id contains an unsupported control byte"},
      {"\x7F", "a", "graph node id contains an unsupported control byte"},
      {"\xC2\x9F", "a", "graph node id contains an unsupported control byte"},
      {" ", "a", {}},
      {"~", "a", {}},
      {"\xC3\xA9", "a", {}},
      // Blank but for one byte: only a byte other than white space makes a name.
      {"x", " ", {}},
      {"~", " ", {}},
      {"\xC2\xA0", " ", "graph node id must not be empty"},
      {"\t", " ", "graph node id must not be empty"},
      {" ", " ", "graph node id must not be empty"},
  };
  for (const Mark& mark : marks) {
    // A mark alone is its own text, blank for a space: it is put among
    // letters, and among spaces from none on.
    for (size_t length = mark.base == " " ? 0 : 1; length <= 18; ++length) {
      // Runs to length inclusive, so the mark also lands after the last base character. The base
      // is one byte, so at is a byte offset.
      for (size_t at = 0; at <= length; ++at) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += mark.base;
        text.insert(at, mark.bytes);
        const Case c{text, mark.message.empty() ? std::string_view() : kCode, mark.message};
        check<GraphNodeId>(c);
        // check is given a copy because an accepted result later gives its text away, and the
        // unchanged text is still needed for comparing.
        std::string held = text;
        auto checked = GraphNodeId::check(held);
        ASSERT_EQ(checked.has_value(), mark.message.empty()) << text;
        if (!checked) {
          EXPECT_EQ(checked.error().message(), mark.message) << text;
          continue;
        }
        EXPECT_EQ(held, text);
        // Making the id moves the text out of held, so held must not be read for its content after
        // this.
        const GraphNodeId id = std::move(*checked);
        EXPECT_EQ(id.as_str(), text);
      }
    }
  }
  // The reserved rule must hold through check as well as through create, since a name can be made
  // by either way.
  std::string reserved = "_knows";
  auto type = GraphEdgeType::check(reserved);
  ASSERT_FALSE(type.has_value());
  EXPECT_EQ(type.error().code(), "invalid_argument.engine.graph_edge_type_reserved");
  std::string plain = "knows";
  auto knows = GraphEdgeType::check(plain);
  ASSERT_TRUE(knows.has_value());
  EXPECT_EQ(GraphEdgeType(std::move(*knows)).as_str(), "knows");
}

TEST(GraphNamesTest, BindingTargetKeyRule) {
  auto space = *kv::ProductSpace::create("s");
  // A binding key may begin with an underscore and contain a slash, like a node id. One of 1025
  // bytes is refused.
  auto ok = GraphBindingTarget::create(GraphBindingPrimitive::Event, std::nullopt, space, "_k/1");
  ASSERT_TRUE(ok.has_value());
  auto bad = GraphBindingTarget::create(GraphBindingPrimitive::Event, std::nullopt, space, std::string(1025, 'k'));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "invalid_argument.engine.graph_binding: graph binding key exceeds the maximum length");
  EXPECT_EQ(binding_primitive_from_name("graph"), GraphBindingPrimitive::Graph);
  // The lookup is case-sensitive, and an unknown name gives an empty result.
  EXPECT_FALSE(binding_primitive_from_name("Graph").has_value());
}

}  // namespace
}  // namespace morvex::engine::data::graph
