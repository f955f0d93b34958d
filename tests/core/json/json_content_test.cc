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
  ContentBuilder builder(RunPacking::packed);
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

// Runs anywhere in the value, those inside children a run holds included.
size_t runs_in(const JsonContent& content) {
  size_t runs = content.run != nullptr ? 1 : 0;
  for (const auto& item : items_of(content)) runs += runs_in(item);
  for (const auto& entry : entries_of(content)) runs += runs_in(entry.value);
  return runs;
}

// The text read by a builder that packs on the slightest plain cost.
JsonContent tightly_packed(std::string_view text, bool quick) {
  PlainBudget tight(0);
  ContentBuilder builder(RunPacking::packed, &tight);
  if (quick) {
    EXPECT_TRUE(quick_run_events(text, builder).has_value()) << text.substr(0, 80);
  } else {
    EXPECT_TRUE(run_events(text, builder).has_value()) << text.substr(0, 80);
  }
  return builder.take();
}

// Every element and member, walked through items_of / entries_of, against
// the plain form's own vectors.
void expect_same_walk(const JsonContent& content, const JsonContent& expected, const std::string& where) {
  ASSERT_EQ(content.kind, expected.kind) << where;
  if (expected.kind == JsonContent::Kind::sequence) {
    ASSERT_EQ(item_count(content), expected.items.size()) << where;
    size_t at = 0;
    for (const JsonContent& item : items_of(content)) {
      expect_same_walk(item, expected.items[at], where + "[" + std::to_string(at) + "]");
      ++at;
    }
  } else if (expected.kind == JsonContent::Kind::map) {
    ASSERT_EQ(member_count(content), expected.entries.size()) << where;
    size_t at = 0;
    for (const JsonEntry& entry : entries_of(content)) {
      EXPECT_EQ(entry.key, expected.entries[at].key) << where;
      expect_same_walk(entry.value, expected.entries[at].value, where + "." + entry.key);
      ++at;
    }
  } else {
    EXPECT_EQ(content, expected) << where;
  }
}

// `count` members "<prefix><i>":<value>, as an object's text.
std::string object_of(size_t count, std::string_view prefix, std::string_view value, bool numbered_keys = true) {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "\"" + std::string(prefix) + (numbered_keys ? std::to_string(i) : "") + "\":" + std::string(value);
  }
  return text + "}";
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

TEST(PackedRunTest, LongArraysOfLeavesArePackedAndReadAsThePlainForm) {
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
      // A container after the run: the run holds its compact text.
      {array_of(400, {"1"}).insert(601, "[0],"), 1},
      {array_of(400, {R"("s")"}).insert(1001, R"({"a":1},)"), 1},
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

TEST(PackedRunTest, ElementsWalkAndCompareOneByOne) {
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

// Containers of every shape, held packed once what the builder holds
// plainly outgrows their text (here at once): every number kind, string and
// repeated key comes back as the plain form holds it, through every walk,
// copy, comparison and writer.
TEST(PackedRunTest, ContainersPackedPastTheBudgetReadAsThePlainForm) {
  const std::string numbers =
      "[0,1,127,128,18446744073709551615,-1,-9223372036854775808,-0,0.1,1e300,-2.5e-300,5e-324,-0.0]";
  const std::string strings = R"(["","a","q\"\\ \u00e9 \ud83d\ude00","\u0000x",")" + std::string(70, 'y') + R"(",")" +
                              std::string(70'000, 'z') + R"("])";
  const std::string deep = std::string(120, '[') + "1" + std::string(120, ']');
  const std::string cases[] = {
      array_of(300, {"[1]"}),
      array_of(300, {"[[]]", "[{}]"}),
      array_of(300, {R"({"a":1})"}),
      array_of(300, {"[1,1]"}),
      array_of(300, {R"(["ab","c"])"}),
      object_of(300, "k", "7"),
      object_of(300, "a", "1", false),
      object_of(300, "a", R"(["x","yy"])"),
      // Repeated keys are kept, in their order.
      R"({"a":1,"a":[2],"a":{"b":3},"a":"x","b":null,"a":4})",
      R"({"s":)" + array_of(200, {R"(["x","yy"])"}) + R"(,"t":)" + strings + "}",
      R"({"n":)" + numbers + R"(,"m":{"n":)" + numbers + R"(,"e":[[],{}]}})",
      array_of(50, {numbers, strings, "true", "null", "false", "[]", "{}"}),
      "[" + deep + "," + deep + "]",
      // A long array of leaves, then containers after it.
      array_of(400, {"1"}).insert(601, R"([0],{"a":[1]},)"),
      "[" + array_of(200, {"1"}) + "," + array_of(200, {"[1]"}) + "]",
      "[1]",
      "{}",
      "[]",
  };
  for (const std::string& text : cases) {
    const std::string label(std::string_view(text).substr(0, 60));
    const JsonContent expected = plain(text);
    for (bool quick : {true, false}) {
      const JsonContent content = tightly_packed(text, quick);
      if (text.size() > 10) {
        EXPECT_GT(runs_in(content), 0u) << label;
      }
      expect_same_walk(content, expected, label);
      EXPECT_EQ(content, expected) << label;
      EXPECT_EQ(expected, content) << label;
      EXPECT_EQ(to_compact_text(content), to_compact_text(expected)) << label;
      EXPECT_EQ(to_value_tree(content), to_value_tree(expected)) << label;
      JsonContent moved_from = tightly_packed(text, quick);
      EXPECT_EQ(to_value_tree(std::move(moved_from)), to_value_tree(expected)) << label;
      const JsonContent copy = content;
      EXPECT_EQ(runs_in(copy), 0u) << label;
      EXPECT_EQ(copy, expected) << label;
    }
  }
  // One member differing in key, value, kind or count makes the maps differ.
  const std::string map = R"({"a":[1],"b":{"c":2},"d":"e","f":null})";
  for (const std::string other : {R"({"a":[1],"b":{"c":2},"d":"e","g":null})", R"({"a":[1],"b":{"c":3},"d":"e","f":null})",
                                  R"({"a":[1.0],"b":{"c":2},"d":"e","f":null})",
                                  R"({"a":[1],"b":{"c":2},"d":"e","f":null,"f":null})"}) {
    EXPECT_NE(tightly_packed(other, true), tightly_packed(map, true)) << other;
    EXPECT_NE(plain(other), tightly_packed(map, true)) << other;
  }
}

// What keeps ordinary commands quick: a container is packed only past an
// allowance no ordinary command comes near; a long one is held packed
// whatever its shape.
TEST(PackedRunTest, OnlyContainersOutgrowingTheirTextArePacked) {
  std::string operations = "[";
  for (int i = 0; i < 1000; ++i)
    operations += std::string(i ? "," : "") + R"({"type":"upsert_node","node_id":"n)" + std::to_string(i) +
                  R"(","data":{"labels":["a"],"properties":{"p":1}}})";
  operations += "]";
  EXPECT_EQ(runs_in(packed(operations, true)), 0u);
  EXPECT_EQ(runs_in(packed(array_of(3000, {"[1]"}), true)), 0u);
  // Past the allowance the container being filled packs its children.
  const JsonContent long_array = packed(array_of(200'000, {"[1]"}), true);
  EXPECT_NE(long_array.run, nullptr);
  EXPECT_EQ(item_count(long_array), 200'000u);
  const JsonContent long_map = packed(object_of(200'000, "a", "[1]", false), false);
  ASSERT_NE(long_map.run, nullptr);
  EXPECT_EQ(member_count(long_map), 200'000u);
  EXPECT_EQ(entries_of(long_map).begin()->key, "a");
  EXPECT_EQ(to_compact_text(long_map), to_compact_text(plain(object_of(200'000, "a", "[1]", false))));
}

TEST(PackedRunTest, TheBuilderStillRefusesWhatThePlainOneRefuses) {
  // Nesting is limited alike, and a refused text leaves no content behind.
  const std::string deep = std::string(126, '[') + array_of(300, {"1"}) + std::string(126, ']');
  EXPECT_EQ(packed(deep, false), plain(deep));
  ContentBuilder builder(RunPacking::packed);
  const std::string too_deep = std::string(127, '[') + array_of(300, {"1"}) + std::string(127, ']');
  auto read = run_events(too_deep, builder);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(builder.failure(), "recursion limit exceeded");
}

}  // namespace
}  // namespace morvex::core::json
