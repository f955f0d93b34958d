// Small builders shared by the graph value and record tests: validated names
// that must exist, row values from JSON text, and a row-value view of bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_properties.h"

namespace morvex::engine::data::graph::graph_test {

template <class Name>
Name must_name(std::string text) {
  auto name = Name::create(std::move(text));
  EXPECT_TRUE(name.has_value());
  return std::move(*name);
}

inline GraphName graph_name(std::string text) { return must_name<GraphName>(std::move(text)); }
inline GraphNodeId node_id(std::string text) { return must_name<GraphNodeId>(std::move(text)); }
inline GraphEdgeType edge_type(std::string text) { return must_name<GraphEdgeType>(std::move(text)); }
inline GraphTypeName type_name(std::string text) { return must_name<GraphTypeName>(std::move(text)); }

inline GraphProperties properties_of(std::string_view json_text) {
  auto tree = core::json::parse_value_tree(json_text);
  EXPECT_TRUE(tree.has_value());
  auto properties = GraphProperties::create(std::move(*tree));
  EXPECT_TRUE(properties.has_value());
  return std::move(*properties);
}

// The version byte 0x01 followed by `json_text`.
inline std::vector<uint8_t> row_value(std::string_view json_text, uint8_t version = 0x01) {
  // Sized first: g++ 12 sees the insert's reallocation write past a one-byte
  // vector that it has not grown yet.
  std::vector<uint8_t> out(1 + json_text.size());
  out[0] = version;
  std::copy(json_text.begin(), json_text.end(), out.begin() + 1);
  return out;
}

inline std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace morvex::engine::data::graph::graph_test
