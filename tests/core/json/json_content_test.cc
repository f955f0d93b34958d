#include "core/json/json_content.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/json/json_parser.h"
#include "core/json/json_quick_reader.h"
#include "core/json/json_writer.h"
#include "fixtures/result_matchers.h"

namespace morvex::core::json {
namespace {

// The text read by a builder that packs, through the quick reader or the
// checking one.
JsonContent packed(std::string_view text, bool quick) {
  ContentBuilder builder(RunPacking::long_leaf_runs);
  if (quick) {
    EXPECT_TRUE(quick_run_events(text, builder).has_value()) << text.substr(0, 80);
  } else {
    EXPECT_TRUE(run_events(text, builder).has_value()) << text.substr(0, 80);
  }
  return builder.take();
}

JsonContent plain(std::string_view text) {
  auto content = parse_content(text);
  EXPECT_TRUE(content.has_value()) << text.substr(0, 80);
  return content ? std::move(*content) : JsonContent();
}

size_t runs_in(const JsonContent& content) {
  size_t runs = content.run != nullptr ? 1 : 0;
  for (const auto& item : content.items) runs += runs_in(item);
  for (const auto& entry : content.entries) runs += runs_in(entry.value);
  return runs;
}

// `count` elements cycling through `elements`, as an array's text.
std::string array_of(size_t count, std::initializer_list<std::string_view> elements) {
  std::string text = "[";
  auto next = elements.begin();
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += *next;
    if (++next == elements.end()) next = elements.begin();
  }
  return text + "]";
}

TEST(LeafRunTest, LongArraysOfLeavesArePackedAndReadAsThePlainForm) {
  const std::string mixed = array_of(1000, {"0", "1", "-1", "1.5", "-0", "true", "false", "null",
                                            "18446744073709551615", "-9223372036854775808", "1e300", "255"});
  const std::string long_text = "\"" + std::string(70'000, 'x') + "\"";
  struct Case {
    std::string text;
    size_t runs;
  } cases[] = {
      {array_of(kLeafRunLength - 1, {"1"}), 0},
      {array_of(kLeafRunLength, {"1"}), 1},
      {array_of(100'000, {"7", "250"}), 1},
      {mixed, 1},
      {array_of(kLeafRunLength, {"true", "null"}), 1},
      // Strings, short and long (one past a block of text), and empty containers.
      {array_of(3000, {R"("")", R"("a")", R"("q\"\\ \u00e9 \ud83d\ude00")", long_text, "[]", "{}", "7", "-0.5"}), 1},
      {array_of(400, {"1"}).insert(601, R"("x",[],{},)"), 1},
      // An element that is no leaf after the run: the array is held plainly after all.
      {array_of(400, {"1"}).insert(601, "[0],"), 0},
      {array_of(400, {R"("s")"}).insert(1001, R"({"a":1},)"), 0},
      {array_of(300, {"1"}).insert(1, R"({"a":1},)"), 0},
      // Runs inside objects and arrays, and an array of runs.
      {R"({"a":[{"b":)" + mixed + R"(}],"c":)" + array_of(200, {"2.5"}) + "}", 2},
      {"[" + array_of(200, {"1"}) + "," + array_of(200, {"-2"}) + "]", 2},
  };
  for (const auto& c : cases) {
    const std::string_view label = std::string_view(c.text).substr(0, 60);
    const JsonContent expected = plain(c.text);
    EXPECT_EQ(runs_in(expected), 0u) << label;
    for (bool quick : {true, false}) {
      const JsonContent content = packed(c.text, quick);
      EXPECT_EQ(runs_in(content), c.runs) << label;
      EXPECT_EQ(content, expected) << label;
      EXPECT_EQ(expected, content) << label;
      EXPECT_EQ(to_compact_text(content), to_compact_text(expected)) << label;
      EXPECT_EQ(to_value_tree(content), to_value_tree(expected)) << label;
      JsonContent moved_from = content;
      EXPECT_EQ(to_value_tree(std::move(moved_from)), to_value_tree(expected)) << label;
      // A copy is the plain form, equal to the packed one.
      const JsonContent copy = content;
      EXPECT_EQ(runs_in(copy), 0u) << label;
      EXPECT_EQ(copy, expected) << label;
      JsonContent assigned = JsonContent::string("x");
      assigned = content;
      EXPECT_EQ(runs_in(assigned), 0u) << label;
      EXPECT_EQ(assigned, expected) << label;
    }
  }
}

TEST(LeafRunTest, ElementsWalkAndCompareOneByOne) {
  const std::string text =
      array_of(kLeafRunLength + 3, {"3", "-4", "0.25", "true", "null", "-0", R"("t")", "[]", "{}"});
  const JsonContent expected = plain(text);
  const JsonContent content = packed(text, true);
  ASSERT_NE(content.run, nullptr);
  EXPECT_TRUE(content.items.empty());
  ASSERT_EQ(item_count(content), expected.items.size());
  EXPECT_EQ(sequence_length(content), expected.items.size());
  size_t at = 0;
  for (const JsonContent& item : items_of(content)) {
    EXPECT_EQ(item, expected.items[at]) << at;
    EXPECT_EQ(items_of(content).at(at), expected.items[at]) << at;
    ++at;
  }
  EXPECT_EQ(at, expected.items.size());
  std::vector<JsonContent> scratch;
  const auto leading = leading_items(content, 5, scratch);
  ASSERT_EQ(leading.size(), 5u);
  for (size_t i = 0; i < leading.size(); ++i) EXPECT_EQ(leading[i], expected.items[i]) << i;
  EXPECT_EQ(leading_items(content, 1'000'000, scratch).size(), expected.items.size());
  // A scalar is no sequence: nothing to walk.
  EXPECT_TRUE(items_of(JsonContent::unsigned_integer(1)).empty());

  // One element differing in value or in kind makes the arrays differ,
  // whichever form holds them.
  for (std::string_view other : {"4", "-3", "0.5", "false", "0", "3.0", R"("3")", "[]", "{}", "null"}) {
    std::string changed = text;
    changed.replace(1, 1, other);
    const JsonContent differing = packed(changed, true);
    ASSERT_NE(differing.run, nullptr) << other;
    EXPECT_NE(differing, content) << other;
    EXPECT_NE(content, differing) << other;
    EXPECT_NE(differing, expected) << other;
    EXPECT_NE(plain(changed), content) << other;
  }
  EXPECT_NE(packed(array_of(kLeafRunLength + 4, {"3"}), true), packed(array_of(kLeafRunLength + 3, {"3"}), true));
  EXPECT_NE(packed(array_of(kLeafRunLength, {R"("a")"}), true), packed(array_of(kLeafRunLength, {R"("b")"}), true));
}

TEST(LeafRunTest, TheBuilderStillRefusesWhatThePlainOneRefuses) {
  // Nesting is limited alike, and a refused text leaves no content behind.
  const std::string deep = std::string(126, '[') + array_of(300, {"1"}) + std::string(126, ']');
  EXPECT_EQ(packed(deep, false), plain(deep));
  ContentBuilder builder(RunPacking::long_leaf_runs);
  const std::string too_deep = std::string(127, '[') + array_of(300, {"1"}) + std::string(127, ']');
  auto read = run_events(too_deep, builder);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(builder.failure(), "recursion limit exceeded");
}

}  // namespace
}  // namespace morvex::core::json
