// Writing a vector result record both ways and reading it back on every
// path: buffered content (a payload met before its tag), a parsed value tree
// (an object, or an array for the array form), each from the compact text
// and from the text the value tree prints.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::vector::testing {

namespace cj = core::json;

template <class R>
std::string tree_text_of(const R& record) {
  return cj::to_compact_text(record.to_value_tree());
}

// The reader's message for `text` on one path; "" when it reads.
template <class R>
std::string vector_read_refusal(std::string_view text, cj::ContentSource source) {
  if (source == cj::ContentSource::buffered) {
    auto content = cj::parse_content(text);
    if (!content) return "unparsable: " + content.error().message();
    auto read = R::deserialize(*content, source);
    return read ? "" : read.error().message();
  }
  auto tree = cj::parse_value_tree(text);
  if (!tree) return "unparsable: " + tree.error().message();
  auto read = R::deserialize(*tree);
  return read ? "" : read.error().message();
}

// `text` reads as `expected` from buffered content and from a value tree.
template <class R>
void expect_vector_reads(std::string_view text, const R& expected) {
  auto buffered = test::from_text<R>(text);
  ASSERT_TRUE(buffered.has_value()) << text << ": " << buffered.error().message();
  EXPECT_EQ(*buffered, expected) << text;
  auto tree = test::from_tree<R>(text);
  ASSERT_TRUE(tree.has_value()) << text << ": " << tree.error().message();
  EXPECT_EQ(*tree, expected) << text;
}

// The record writes `compact` and, through a value tree, `tree_text`; both,
// and the array form `array_text`, read back as the record on both paths.
template <class R>
void expect_vector_paths(const R& record, std::string_view compact, std::string_view tree_text,
                         std::string_view array_text) {
  EXPECT_EQ(test::text_of(record), compact);
  EXPECT_EQ(tree_text_of(record), tree_text);
  expect_vector_reads(compact, record);
  expect_vector_reads(tree_text, record);
  expect_vector_reads(array_text, record);
}

// Stands for "reads without an error" in a refusal table.
inline constexpr std::string_view kVectorReads = "<reads>";

struct VectorRefusalCase {
  std::string (*read)(std::string_view, cj::ContentSource);
  std::string_view text;
  std::string_view buffered;  // the message from buffered content
  std::string_view tree = {};  // from a value tree, when it differs (kVectorReads: no error)
};

inline void expect_vector_refusals(std::span<const VectorRefusalCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.text, cj::ContentSource::buffered), c.buffered) << c.text;
    std::string_view tree = c.tree.empty() ? c.buffered : c.tree;
    EXPECT_EQ(c.read(c.text, cj::ContentSource::value_tree), tree == kVectorReads ? "" : tree) << c.text;
  }
}

// Buffered content of a text the test itself wrote, null (with a failure) when it does not parse.
inline cj::JsonContent vector_content(std::string_view text) {
  auto content = cj::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return content ? *content : cj::JsonContent::null();
}

}  // namespace morvex::executor::types::vector::testing
