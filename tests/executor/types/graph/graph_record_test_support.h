// Writing a graph result record both ways and reading it back on both
// routes: buffered content (a payload met before its tag) and a parsed value
// tree, each from the compact text and from the text the value tree prints.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::graph::testing {

namespace cj = core::json;

template <class R>
std::string graph_tree_text(const R& record) {
  return cj::to_compact_text(record.to_value_tree());
}

template <class R>
Result<R, cj::JsonReadError> graph_from_buffered(std::string_view text) {
  auto content = cj::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return R::deserialize(*content, cj::ContentSource::buffered);
}

// Both routes read `text` back as `expected`.
template <class R>
void expect_graph_reads(std::string_view text, const R& expected) {
  for (auto read : {graph_from_buffered<R>(text), test::from_tree<R>(text)}) {
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    EXPECT_EQ(*read, expected) << text;
  }
}

// The record writes `compact` as text and `tree_text` through a value tree;
// both read back as the record on both routes.
template <class R>
void expect_graph_written(const R& record, std::string_view compact, std::string_view tree_text) {
  EXPECT_EQ(test::text_of(record), compact);
  EXPECT_EQ(graph_tree_text(record), tree_text);
  expect_graph_reads(compact, record);
  expect_graph_reads(tree_text, record);
}

// Each route refuses `text` with its message (the same one unless given apart).
template <class R>
void expect_graph_refused(std::string_view text, std::string_view buffered_message,
                          std::string_view tree_message = {}) {
  auto buffered = graph_from_buffered<R>(text);
  ASSERT_FALSE(buffered.has_value()) << text;
  EXPECT_EQ(buffered.error().message(), buffered_message) << text;
  auto tree = test::from_tree<R>(text);
  ASSERT_FALSE(tree.has_value()) << text;
  EXPECT_EQ(tree.error().message(), tree_message.empty() ? buffered_message : tree_message) << text;
}

struct GraphRefusal {
  std::string_view text;
  std::string_view buffered;
  std::string_view tree = {};  // when the value tree's message differs
};

template <class R>
void expect_graph_refusals(std::initializer_list<GraphRefusal> cases) {
  for (const auto& c : cases) expect_graph_refused<R>(c.text, c.buffered, c.tree);
}

}  // namespace morvex::executor::types::graph::testing
