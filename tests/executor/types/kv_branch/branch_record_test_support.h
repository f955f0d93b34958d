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
#include "fixtures/executor_values.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::kv_branch::testing {

namespace json = core::json;

using morvex::test::bytes;
using morvex::test::from_tree;
using morvex::test::text_of;

template <class R>
Result<R, json::JsonReadError> from_buffered(std::string_view text) {
  auto content = json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return R::deserialize(*content, json::ContentSource::buffered);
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
