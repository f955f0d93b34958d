/*
 * Pins down the text form of JSON paths and what reading, setting and deleting through a path do
 * to a tree. Parsing tests turn text into segments, write them back in canonical form and parse
 * that again, which must give the same path. Editing tests work on a plain json value that is
 * changed in place, and compare it afterwards even when the edit was refused. Error messages are
 * mostly compared in full, so a reworded message breaks rows here.
 */
#include "engine/data/json/json_path.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::json {
namespace {

using nlohmann::json;
using Seg = JsonPathSegment;

constexpr std::string_view kUnsupported =
    "unsupported character in JSON path; use bracket notation (e.g. [\"my.key\"]) to address keys with dots, "
    "spaces, or other characters outside [A-Za-z0-9_-]";

// A row has one of two shapes: text, segments and canonical form, or text, two empty members and
// an error. Whether the error is empty decides which checks run.
struct ParseCase {
  std::string text;
  std::vector<Seg> segments;  // when `error` is empty
  std::string canonical;      // when `error` is empty
  std::string_view error = {};
};

// Dots and brackets decide how a segment is read: "0" is a key, "[0]" an index, and "a[0]b",
// "a[0].b" give the same path. One dot after "$" is optional, but a path that begins with a dot
// counts as recursive descent, while a doubled dot later on is an empty key.
TEST(JsonPathTest, ParsesAndWritesBackCanonically) {
  // In the raw string ['a\nb'] the backslash and the n are two characters; the backslash is not an
  // escape there, stays in the key and is doubled when written back. The row "[\"a\nb\"]" holds a
  // real newline and is refused. Indexes may have a plus sign or leading zeros, both lost in the
  // canonical form: "[+7]" and "[007]" become "[7]". The largest index is UINT64_MAX, and the
  // number after it is invalid instead of wrapping to 0.
  const ParseCase cases[] = {
      {"", {}, "$"},
      {"$", {}, "$"},
      {"$.", {}, "$"},
      {"$.a", {Seg::of_key("a")}, "a"},
      {"$a", {Seg::of_key("a")}, "a"},
      {"a", {Seg::of_key("a")}, "a"},
      {"a.[0]", {Seg::of_key("a"), Seg::of_index(0)}, "a[0]"},
      {"a[0]", {Seg::of_key("a"), Seg::of_index(0)}, "a[0]"},
      {"a[0]b", {Seg::of_key("a"), Seg::of_index(0), Seg::of_key("b")}, "a[0].b"},
      {"a[0].b", {Seg::of_key("a"), Seg::of_index(0), Seg::of_key("b")}, "a[0].b"},
      {"[0].a", {Seg::of_index(0), Seg::of_key("a")}, "[0].a"},
      {"0", {Seg::of_key("0")}, "0"},
      {"a-b_c.d9", {Seg::of_key("a-b_c"), Seg::of_key("d9")}, "a-b_c.d9"},
      {"\xC3\xBC" "ber.\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87",
       {Seg::of_key("\xC3\xBC" "ber"), Seg::of_key("\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87")},
       "\xC3\xBC" "ber.\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"},
      {"['a.b']", {Seg::of_key("a.b")}, "[\"a.b\"]"},
      {"[\"x y\"].z", {Seg::of_key("x y"), Seg::of_key("z")}, "[\"x y\"].z"},
      {R"(['it\'s'])", {Seg::of_key("it's")}, R"(["it's"])"},
      {R"(["say \"hi\""])", {Seg::of_key("say \"hi\"")}, R"(["say \"hi\""])"},
      {R"(['a"b'])", {Seg::of_key("a\"b")}, R"(["a\"b"])"},
      {R"(["a'b"])", {Seg::of_key("a'b")}, R"(["a'b"])"},
      {R"(['a\\b'])", {Seg::of_key("a\\b")}, R"(["a\\b"])"},
      {R"(['a\nb'])", {Seg::of_key("a\\nb")}, R"(["a\\nb"])"},
      {"[+7]", {Seg::of_index(7)}, "[7]"},
      {"[007]", {Seg::of_index(7)}, "[7]"},
      {"[18446744073709551615]", {Seg::of_index(UINT64_MAX)}, "[18446744073709551615]"},
      {".a", {}, {}, "recursive descent is not supported in JSON path"},
      {"$..a", {}, {}, "recursive descent is not supported in JSON path"},
      {".", {}, {}, "recursive descent is not supported in JSON path"},
      {"a.", {}, {}, "empty key in JSON path"},
      {"a..b", {}, {}, "empty key in JSON path"},
      {"a b", {}, {}, kUnsupported},
      {"a*", {}, {}, kUnsupported},
      {"a]", {}, {}, kUnsupported},
      {" a", {}, {}, kUnsupported},
      {"['a'", {}, {}, "unclosed bracket in JSON path"},
      {"['a'x]", {}, {}, "unclosed bracket in JSON path"},
      {"['a", {}, {}, "unclosed quoted key in JSON path"},
      {"['a\\", {}, {}, "unclosed quoted key in JSON path"},
      {"['']", {}, {}, "empty key in JSON path"},
      {"[", {}, {}, "unclosed bracket in JSON path"},
      {"a[", {}, {}, "unclosed bracket in JSON path"},
      {"[1", {}, {}, "unclosed bracket in JSON path"},
      {"[]", {}, {}, "empty array index in JSON path"},
      {"[ 1]", {}, {}, "invalid array index in JSON path"},
      {"[-1]", {}, {}, "invalid array index in JSON path"},
      {"[+]", {}, {}, "invalid array index in JSON path"},
      {"[1.5]", {}, {}, "invalid array index in JSON path"},
      {"[18446744073709551616]", {}, {}, "invalid array index in JSON path"},
      {"[\"a\nb\"]", {}, {}, "JSON path key contains an unsupported control byte"},
      // The first offending position wins.
      {"a b[", {}, {}, kUnsupported},
      // Dotted ASCII keys, and bodies that only start like them.
      {"$.status", {Seg::of_key("status")}, "status"},
      {"$.A.b-1._", {Seg::of_key("A"), Seg::of_key("b-1"), Seg::of_key("_")}, "A.b-1._"},
      {"a.b.\xC3\xBC", {Seg::of_key("a"), Seg::of_key("b"), Seg::of_key("\xC3\xBC")}, "a.b.\xC3\xBC"},
      {"a.b[2]", {Seg::of_key("a"), Seg::of_key("b"), Seg::of_index(2)}, "a.b[2]"},
      {"a.b.", {}, {}, "empty key in JSON path"},
      {"a.b..c", {}, {}, "empty key in JSON path"},
      {"a.b.c d", {}, {}, kUnsupported},
      {"a.b\x7f", {}, {}, kUnsupported},
      {"a.b$", {}, {}, kUnsupported},
  };
  for (const ParseCase& c : cases) {
    auto parsed = JsonPath::parse(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().code(), "invalid_argument.engine.json_path") << c.text;
      EXPECT_EQ(parsed.error().message(), c.error) << c.text;
      // A refused parse holds no path, so the checks below must not run.
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->segments(), c.segments) << c.text;
    std::string canonical = to_string(*parsed);
    EXPECT_EQ(canonical, c.canonical) << c.text;
    // "a.[0]" is written as "a[0]", and parsing that must give the same two segments. Stored or
    // printed paths can therefore be read back without loss.
    ASSERT_OK_AND_ASSIGN(JsonPath again, JsonPath::parse(canonical));
    EXPECT_EQ(again, *parsed) << canonical;
  }
}

TEST(JsonPathTest, SegmentLimitsAndCanonicalRoundTripOfOddKeys) {
  // 256 segments are the most a path may have; the key pushed below makes 257.
  std::vector<Seg> segments(256, Seg::of_index(1));
  EXPECT_OK(JsonPath::from_segments(segments));
  segments.push_back(Seg::of_key("k"));
  auto too_long = JsonPath::from_segments(segments);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_string(), "invalid_argument.engine.json_path_too_long: JSON path has too many segments");
  std::string text;
  // The limit must hold for every way to spell a path: 257 brackets here, then "k" followed by 256
  // times ".k", which is 257 keys.
  for (int i = 0; i < 257; ++i) text += "[0]";
  EXPECT_ERROR_CODE(JsonPath::parse(text), "invalid_argument.engine.json_path_too_long");
  std::string dotted = "k";
  for (int i = 1; i < 257; ++i) dotted += ".k";
  EXPECT_ERROR_CODE(JsonPath::parse(dotted), "invalid_argument.engine.json_path_too_long");
  // Segments built by hand skip the parser, so from_segments checks keys itself and has its own
  // message for an empty one.
  auto empty_key = JsonPath::from_segments({Seg::of_key("")});
  ASSERT_FALSE(empty_key.has_value());
  EXPECT_EQ(empty_key.error().message(), "JSON path key must not be empty");
  // 65536 bytes is one too many; 65535, checked below, is the longest key.
  auto long_key = JsonPath::from_segments({Seg::of_key(std::string(65536, 'k'))});
  ASSERT_FALSE(long_key.has_value());
  EXPECT_EQ(long_key.error().message(), "JSON path key is too long");
  EXPECT_OK(JsonPath::from_segments({Seg::of_key(std::string(65535, 'k'))}));

  // Keys that need quoting survive a round trip through the canonical text.
  const std::string keys[] = {"a.b", "\\", "\"", "\\\"", "'", "a b", "$", "[0]", "\t", "\xFF", "x\\n"};
  // A lone backslash is the hardest of these: written without doubling, it would escape the
  // closing quote. The tab must survive as well, although a raw newline in quotes is refused by
  // the parser.
  for (const std::string& key : keys) {
    // The index behind the key shows that the quoted part ends where it should, as in ["a.b"][3].
    ASSERT_OK_AND_ASSIGN(JsonPath path, JsonPath::from_segments({Seg::of_key(key), Seg::of_index(3)}));
    EXPECT_FALSE(is_bare_path_key(key)) << key;
    ASSERT_OK_AND_ASSIGN(JsonPath again, JsonPath::parse(to_string(path)));
    EXPECT_EQ(again, path) << to_string(path);
  }
}

// json::parse throws on malformed text, so a typing mistake in a table fails the test and is not
// taken for a value.
json doc(std::string_view text) { return json::parse(text); }
using test::path;

TEST(JsonPathTest, GetNeverFails) {
  json d = doc(R"({"a":{"b":[10,{"c":null}]},"x":5})");
  EXPECT_EQ(get_at_path(d, path("$")), d);
  // A stored null is a value and is returned as one; only a path that leads nowhere gives nullopt.
  EXPECT_EQ(get_at_path(d, path("a.b[1].c")), json(nullptr));
  EXPECT_EQ(get_at_path(d, path("a.b[0]")), json(10));
  EXPECT_EQ(get_at_path(d, path("a.b[2]")), std::nullopt);
  // An index into an object, a key into an array and a key into a number all read as absent. Set
  // and delete report a type error for such steps.
  EXPECT_EQ(get_at_path(d, path("a[0]")), std::nullopt);
  EXPECT_EQ(get_at_path(d, path("a.b.c")), std::nullopt);
  EXPECT_EQ(get_at_path(d, path("x.y")), std::nullopt);
  EXPECT_EQ(get_at_path(d, path("missing")), std::nullopt);
}

// Sets and deletes share one table. An empty value means delete, so setting an empty string has to
// be written as a quoted one. Trees are compared after parsing, so spacing and key order in the
// texts do not matter.
struct ChangeCase {
  std::string before;
  std::string path;
  std::string value;       // set only; empty: a delete
  std::string after;       // the working copy afterwards, also on failure
  std::string_view error;  // code: message, empty on success
  bool removed = false;    // delete only
};

// A set creates missing objects on its way and treats null like a missing one: "a.b" turns
// {"a":null} into {"a":{"b":1}}, but a number in that place is a type error. Arrays never grow:
// with three elements, [2] can be replaced and [3] is not found.
TEST(JsonPathTest, SetAndDeleteFollowTheGrowthRules) {
  // A refused set may leave its mark: "a[0]" on {} first creates "a" as an object, then fails
  // because it needs an array, and {"a":{}} remains. Callers must drop the working copy after an
  // error. Deleting an element moves the later ones down, a missing target gives false and no
  // error, and "$" deletes nothing, so removing a whole document is up to the caller.
  const ChangeCase cases[] = {
      {"{}", "a.b", "1", R"({"a":{"b":1}})", {}},
      {R"({"a":null})", "a.b", "1", R"({"a":{"b":1}})", {}},
      {"null", "a", "1", R"({"a":1})", {}},
      {R"({"a":5})", "a.b", "1", R"({"a":5})", "invalid_argument.engine.json_path_type: JSON path expected object"},
      {"{}", "a[0]", "1", R"({"a":{}})", "invalid_argument.engine.json_path_type: JSON path expected array"},
      {"[1,2,3]", "[2]", "9", "[1,2,9]", {}},
      {"[1,2,3]", "[3]", "9", "[1,2,3]", "invalid_argument.engine.json_path_not_found: JSON path not found"},
      {"[1,[2]]", "[1][5].a", "9", "[1,[2]]", "invalid_argument.engine.json_path_not_found: JSON path not found"},
      {"[1,2]", "a", "9", "[1,2]", "invalid_argument.engine.json_path_type: JSON path expected object"},
      {R"({"a":[{"b":1}]})", "a[0].c.d", "true", R"({"a":[{"b":1,"c":{"d":true}}]})", {}},
      {R"({"a":1})", "$", "\"s\"", "\"s\"", {}},
      {"[1,2,3]", "[0]", "", "[2,3]", {}, true},
      {"[1,2,3]", "[5]", "", "[1,2,3]", {}, false},
      {"{}", "a.b", "", "{}", {}, false},
      {R"({"a":{"b":1,"c":2}})", "a.b", "", R"({"a":{"c":2}})", {}, true},
      {R"({"a":5})", "a.b", "", R"({"a":5})", "invalid_argument.engine.json_path_type: JSON path expected object"},
      {R"({"a":{}})", "a[0]", "", R"({"a":{}})", "invalid_argument.engine.json_path_type: JSON path expected array"},
      {"[[1]]", "a", "", "[[1]]", "invalid_argument.engine.json_path_type: JSON path expected object"},
      {R"({"a":1})", "$", "", R"({"a":1})", {}, false},
  };
  for (const ChangeCase& c : cases) {
    json working = doc(c.before);
    std::string label = c.before + " " + c.path + " " + c.value;
    if (c.value.empty()) {
      auto removed = delete_at_path(working, path(c.path));
      if (c.error.empty()) {
        ASSERT_TRUE(removed.has_value()) << label << ": " << removed.error().to_string();
        EXPECT_EQ(*removed, c.removed) << label;
      } else {
        ASSERT_FALSE(removed.has_value()) << label;
        EXPECT_EQ(removed.error().to_string(), c.error) << label;
      }
    } else {
      auto set = set_at_path(working, path(c.path), doc(c.value));
      if (c.error.empty()) {
        EXPECT_TRUE(set.has_value()) << label << ": " << set.error().to_string();
      } else {
        ASSERT_FALSE(set.has_value()) << label;
        EXPECT_EQ(set.error().to_string(), c.error) << label;
      }
    }
    // Runs after failures too, which is what fixes how much of a refused edit stays in the copy.
    EXPECT_EQ(working, doc(c.after)) << label;
  }
}

TEST(JsonPathTest, ChangesAreValidatedAfterwards) {
  json working = json::object();
  json deep = json::array();
  // The empty array wrapped 99 times gives 100 nested arrays, and the object that holds them under
  // "a" adds one more level.
  for (int i = 0; i < 99; ++i) deep = json::array({deep});
  auto set = set_at_path(working, path("a"), deep);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().code(), "invalid_argument.engine.json_document_too_deep");
  // Starts over, because the refused set need not have restored the tree.
  working = json::object();
  ASSERT_OK(set_value_at_path(working, path("a"), deep));  // the inner step does not validate
  // A root set replaces the whole tree, so the excessive depth just stored is gone and only the
  // size is wrong: the text alone takes 16 MiB, and quotes and brackets come on top.
  EXPECT_ERROR_CODE(set_at_path(working, path("$"), json::array({std::string(16 * 1024 * 1024, 'x')})),
                    "invalid_argument.engine.json_document_too_large");
}

}  // namespace
}  // namespace morvex::engine::data::json
