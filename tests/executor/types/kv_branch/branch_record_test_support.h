// Writing a branch workflow record both ways and reading one back by either
// route: from text parsed into buffered content (an envelope given as an
// object) or from a value tree (an envelope given as an array).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch::testing {

namespace json = core::json;

inline common::Bytes bytes(std::string_view text) {
  return common::Bytes{std::vector<uint8_t>(text.begin(), text.end())};
}

template <class R>
std::string text_of(const R& record) {
  std::string out;
  json::JsonWriter writer(out);
  record.serialize(writer);
  return out;
}

template <class R>
Result<R, json::JsonReadError> from_buffered(std::string_view text) {
  auto content = json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return R::deserialize(*content, json::ContentSource::buffered);
}

template <class R>
Result<R, json::JsonReadError> from_tree(std::string_view text) {
  auto tree = json::parse_value_tree(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return R::deserialize(*tree);
}

// Both routes read `text` back as `expected`.
template <class R>
void expect_reads(std::string_view text, const R& expected) {
  for (auto read : {from_buffered<R>(text), from_tree<R>(text)}) {
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    EXPECT_EQ(*read, expected) << text;
  }
}

// Each route refuses `text` with its message (the same one unless given apart).
template <class R>
void expect_refused(std::string_view text, std::string_view buffered_message, std::string_view tree_message = {}) {
  auto buffered = from_buffered<R>(text);
  ASSERT_FALSE(buffered.has_value()) << text;
  EXPECT_EQ(buffered.error().message(), buffered_message) << text;
  auto tree = from_tree<R>(text);
  ASSERT_FALSE(tree.has_value()) << text;
  EXPECT_EQ(tree.error().message(), tree_message.empty() ? buffered_message : tree_message) << text;
}

}  // namespace morvex::executor::types::kv_branch::testing
