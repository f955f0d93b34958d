/*
 * Checks how the vector_query and vector_index_query commands are read from JSON text, in object
 * and in array form, and written back. Good bodies go through query_read_round_trip, which reads,
 * writes and reads again before handing the command back for comparison with the expected one. Bad
 * bodies are each tied to one exact message, which also fixes which of several faults is reported.
 * Two further tests run good bodies against an open executor and pass damaged texts to the shared
 * round-trip helper. Each test builds its own data and needs nothing from the others.
 */
#include "executor/types/vector_commands/vector_query_commands.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "executor/command/command.h"
#include "executor/executor_test_support.h"
#include "fixtures/codec_fuzz.h"
#include "executor/types/vector_commands/vector_command_cases.h"
#include "fixtures/command_texts.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::types::vector_commands {
namespace {

using command::Command;
using command::CommandKind;
using vector_input::VectorFilterCondition;
using vector_input::VectorFilterOp;
using vector_input::VectorMetadataFilter;
using vector_input::VectorScalar;

// The largest unsigned 64-bit value, 2^64 - 1. A double cannot hold it (the nearest one is 2^64),
// so a reader or writer that passed it through floating point would change it and fail the
// comparison.
constexpr uint64_t kVectorQueryMaxU64 = 18446744073709551615ULL;

// The operator is fixed to `eq`, the sole one the filter reader accepts, as the refusal of `ne`
// further down shows. Both arguments are taken by value and moved into the single condition.
VectorMetadataFilter query_filter_of(std::string field, VectorScalar value) {
  return VectorMetadataFilter{{VectorFilterCondition{std::move(field), VectorFilterOp::eq, std::move(value)}}};
}

// The command `text` reads to; its written text reads back to the same one.
Command query_read_round_trip(const std::string& text) {
  auto read = Command::deserialize(text);
  EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error().message());
  // A text that fails to read yields a `ping` command, so the failed result is not dereferenced.
  // Its kind matches none of the expected commands, and the caller's comparison is meant to fail
  // as well. The checks here are EXPECT macros because gtest's ASSERT macros need a function that
  // returns void.
  if (!read) return Command::without_fields(CommandKind::ping);
  std::string written;
  EXPECT_TRUE(read->serialize(written).has_value()) << text;
  auto again = Command::deserialize(written);
  EXPECT_TRUE(again.has_value()) << written << ": " << (again ? "" : again.error().message());
  // A failed second read has already been recorded, so the comparison is skipped and the first
  // command is still returned.
  if (again) {
    EXPECT_EQ(*again, *read) << written;
  }
  // Returning the first command is enough: the second was compared with it above, so a caller that
  // matches this one against its expected value covers both.
  return *read;
}

// After the tag, array positions follow declaration order: branch, space, collection, query, text,
// k, filter, as_of, as_of_time. vector_index_query has no text, so its k comes directly after
// query.
TEST(VectorQueryCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  struct Case {
    std::string text;
    Command expected;
  };
  // Trailing optional positions may be left out of an array, but a gap before a later value must
  // be filled: null for an absent branch, `[]` for an empty query. In the array filter
  // `[[["n","eq",["number",2]]]]` the outermost brackets are the filter, the next its condition
  // list, and the next one condition of field, operator and value. A filter with an empty
  // condition list is still a present filter, unlike a null one, and an `as_of` of 0 is a value,
  // not an absence.
  const std::vector<Case> cases{
      // `query` left out is the empty list; `text` instead of a vector, either or neither.
      {R"({"type":"vector_query","collection":"docs","text":"hello","k":5})",
       Command(CommandKind::vector_query, VectorQuery{.collection = "docs", .text = "hello", .k = 5})},
      {R"({"type":"vector_query","k":5,"collection":"docs"})",
       Command(CommandKind::vector_query, VectorQuery{.collection = "docs", .k = 5})},
      {R"({"type":"vector_query","collection":"d","query":[],"k":0,"text":null,"filter":null,"as_of":null})",
       Command(CommandKind::vector_query, VectorQuery{.collection = "d", .k = 0})},
      {R"({"type":"vector_query","collection":"d","query":[1,-2,0.5],"text":"t","k":1,"as_of":1,"as_of_time":2})",
       Command(CommandKind::vector_query, VectorQuery{.collection = "d",
                                                      .query = {1.0, -2.0, 0.5},
                                                      .text = "t",
                                                      .k = 1,
                                                      .as_of = 1,
                                                      .as_of_time = 2})},
      {R"(["vector_query",null,null,"docs",[],"hello",5])",
       Command(CommandKind::vector_query, VectorQuery{.collection = "docs", .text = "hello", .k = 5})},
      {R"(["vector_query",null,null,"docs",[],null,3])",
       Command(CommandKind::vector_query, VectorQuery{.collection = "docs", .k = 3})},
      {R"(["vector_query","b","s","docs",[0.25],null,18446744073709551615,)"
       R"({"conditions":[{"field":"color","op":"eq","value":{"type":"string","value":"red"}}]},0,18446744073709551615])",
       Command(CommandKind::vector_query, VectorQuery{.branch = "b",
                                                      .space = "s",
                                                      .collection = "docs",
                                                      .query = {0.25},
                                                      .k = kVectorQueryMaxU64,
                                                      .filter = query_filter_of("color", VectorScalar::string("red")),
                                                      .as_of = 0,
                                                      .as_of_time = kVectorQueryMaxU64})},
      {R"({"type":"vector_query","collection":"d","k":2,"filter":{"conditions":[]}})",
       Command(CommandKind::vector_query, VectorQuery{.collection = "d", .k = 2, .filter = VectorMetadataFilter{}})},
      {R"({"type":"vector_index_query","collection":"docs","query":[1,2,3],"k":3})",
       Command(CommandKind::vector_index_query,
               VectorIndexQuery{.collection = "docs", .query = {1.0, 2.0, 3.0}, .k = 3})},
      {R"(["vector_index_query",null,null,"docs",[0.1],3])",
       Command(CommandKind::vector_index_query, VectorIndexQuery{.collection = "docs", .query = {0.1}, .k = 3})},
      {R"(["vector_index_query",null,"s","docs",[],0,[[["n","eq",["number",2]]]],null,5])",
       Command(CommandKind::vector_index_query, VectorIndexQuery{.space = "s",
                                                                .collection = "docs",
                                                                .k = 0,
                                                                .filter = query_filter_of("n", VectorScalar::number(2)),
                                                                .as_of_time = 5})},
  };
  // A mismatch is recorded without leaving the loop, so one run shows every failing case, each
  // labelled with its text.
  for (const Case& c : cases) EXPECT_EQ(query_read_round_trip(c.text), c.expected) << c.text;
}

TEST(VectorQueryCommands, WriterAlwaysWritesQueryAndFloatsExactly) {
  // An empty `query` is still written as `[]`, while the unset branch, space, filter and time
  // fields are left out.
  EXPECT_EQ(test::written(VectorQuery{.collection = "docs", .text = "hi", .k = 5}),
            R"({"type":"vector_query","collection":"docs","query":[],"text":"hi","k":5})");
  // Here `text` is unset and disappears from the output. A null scalar keeps its object with a
  // `type` and has no `value` member.
  EXPECT_EQ(test::written(VectorQuery{.collection = "d", .k = 1, .filter = query_filter_of("a", VectorScalar::null())}),
            R"({"type":"vector_query","collection":"d","query":[],"k":1,)"
            R"("filter":{"conditions":[{"field":"a","op":"eq","value":{"type":"null"}}]}})");
  // Plain notation in the shortest 64-bit text; every value, the exponent
  // forms included, reads back bit for bit.
  EXPECT_EQ(test::written(VectorIndexQuery{.collection = "c", .query = {1.0, 0.0, -0.0, 0.001, 0.1 + 0.2}, .k = 1}),
            R"({"type":"vector_index_query","collection":"c","query":[1.0,0.0,-0.0,0.001,0.30000000000000004],"k":1})");
  // The list reaches both ends of the double range: 5e-324 is the smallest positive value and
  // -1.7976931348623157e308 the lowest finite one. 0.1 + 0.2 needs 17 significant digits, so a
  // writer that rounded to fewer would lose its last bit.
  const std::vector<double> components{1.0, 0.0, -0.0, 0.001, 1e-7, 1.5e20, 5e-324, 1e16, 0.1 + 0.2, -1.7976931348623157e308};
  const std::string text = test::written(VectorIndexQuery{.collection = "c", .query = components, .k = 1});
  const auto read = test::read_as<VectorIndexQuery>(text, CommandKind::vector_index_query);
  // This must stop the test on a mismatch, because the loop below indexes `read.query` by the size
  // of `components` and would run past the end of a shorter list.
  ASSERT_EQ(read.query.size(), components.size());
  // Bits are compared because `==` treats 0.0 and -0.0 as equal, and a lost minus sign would go
  // unnoticed.
  for (size_t i = 0; i < components.size(); ++i)
    EXPECT_EQ(std::bit_cast<uint64_t>(read.query[i]), std::bit_cast<uint64_t>(components[i])) << i;
}

// A bad name or value is reported where it stands; missing fields are judged after the members
// have been read. So `{"type":"vector_query","key":"k"}` reports the unknown `key` although
// `collection` and `k` are absent too. Among several missing fields the first in declaration order
// is named: a vector_index_query with no fields reports `collection`, not `query` or `k`.
TEST(VectorQueryCommands, BadBodiesGiveTheFirstFaultInTheText) {
  // The names must stand in declaration order, since the message is compared as a whole.
  const std::string query_fields =
      "one of `branch`, `space`, `collection`, `query`, `text`, `k`, `filter`, `as_of`, `as_of_time`";
  const std::string index_fields = "one of `branch`, `space`, `collection`, `query`, `k`, `filter`, `as_of`, `as_of_time`";
  // The message is a std::string because the unknown-field cases join a prefix to one of the lists
  // above at run time.
  struct Case {
    std::string text;
    std::string message;
  };
  // For a short array the reported length is the zero-based position of the first required field
  // left out, not the number of elements given. `["vector_query",null,null,"docs"]` reports 5, the
  // position of `k`, since query and text may be absent. The same array for vector_index_query
  // reports 3, because there query is required. A long array does report its count after the tag:
  // ten elements against nine fields give 10. Integers must be written as such, so a `k` of 10.0
  // is refused although its value is whole.
  const std::vector<Case> cases{
      {R"({"type":"vector_query"})", "missing field `collection`"},
      {R"({"type":"vector_query","collection":"docs","query":[1,0.5,-2]})", "missing field `k`"},
      {R"({"type":"vector_index_query","collection":"docs","query":[1,0.5,-2]})", "missing field `k`"},
      {R"({"type":"vector_index_query","collection":"docs","k":3})", "missing field `query`"},
      {R"({"type":"vector_index_query"})", "missing field `collection`"},
      {R"({"type":"vector_index_query","collection":"docs","query":[1],"k":3,"text":"x"})",
       "unknown field `text`, expected " + index_fields},
      {R"({"type":"vector_query","key":"k"})", "unknown field `key`, expected " + query_fields},
      {R"({"type":"vector_query","collection":"c","k":1,"k":1})", "duplicate field `k`"},
      {R"({"type":"vector_query","collection":"c","query":[],"query":[]})", "duplicate field `query`"},
      // A null `query` is a wrong type where it stands, before a later unknown key or a repeat.
      {R"({"type":"vector_query","collection":"c","query":null,"k":1})", "invalid type: null, expected a sequence"},
      {R"({"type":"vector_query","query":null,"bogus":1})", "invalid type: null, expected a sequence"},
      {R"({"type":"vector_query","query":null,"query":[]})", "invalid type: null, expected a sequence"},
      {R"({"type":"vector_query","collection":"c","query":{},"k":1})", "invalid type: map, expected a sequence"},
      {R"({"type":"vector_query","collection":"c","query":[1,true],"k":1})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"type":"vector_index_query","collection":"c","query":["a"],"k":1})",
       "invalid type: string \"a\", expected f64"},
      {R"({"type":"vector_query","collection":"c","k":null})", "invalid type: null, expected u64"},
      {R"({"type":"vector_query","collection":"c","k":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"vector_query","collection":"c","k":10.0})", "invalid type: floating point `10.0`, expected u64"},
      {R"({"type":"vector_index_query","collection":"c","query":[],"k":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"type":"vector_query","collection":"c","k":1,"as_of":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"vector_index_query","as_of_time":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"type":"vector_query","collection":5,"k":1})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"vector_query","collection":"c","text":5,"k":1})", "invalid type: integer `5`, expected a string"},
      // A fault inside the filter is the filter reader's message.
      {R"({"type":"vector_query","collection":"c","k":1,"filter":{}})", "missing field `conditions`"},
      {R"({"type":"vector_index_query","filter":5})", "invalid type: integer `5`, expected struct VectorMetadataFilter"},
      {R"({"type":"vector_query","filter":{"conditions":[{"field":"a","op":"ne","value":{"type":"null"}}]}})",
       "unknown variant `ne`, expected `eq`"},
      // Array form.
      {R"(["vector_query"])", "invalid length 2, expected struct variant Command::VectorQuery with 9 elements"},
      {R"(["vector_query",null,null])", "invalid length 2, expected struct variant Command::VectorQuery with 9 elements"},
      {R"(["vector_query",null,null,"docs"])",
       "invalid length 5, expected struct variant Command::VectorQuery with 9 elements"},
      {R"(["vector_query",null,null,"docs",[0.1,0.2]])",
       "invalid length 5, expected struct variant Command::VectorQuery with 9 elements"},
      {R"(["vector_query",null,null,"docs",[],"hello"])",
       "invalid length 5, expected struct variant Command::VectorQuery with 9 elements"},
      {R"(["vector_query",null,null,"docs",null,"hello",5])", "invalid type: null, expected a sequence"},
      {R"(["vector_query",null,null,"d",[],null,1,null,null,null,null])",
       "invalid length 10, expected 9 elements in sequence"},
      {R"(["vector_index_query",null])",
       "invalid length 2, expected struct variant Command::VectorIndexQuery with 8 elements"},
      {R"(["vector_index_query",null,null,"docs"])",
       "invalid length 3, expected struct variant Command::VectorIndexQuery with 8 elements"},
      {R"(["vector_index_query",null,null,"docs",[1]])",
       "invalid length 4, expected struct variant Command::VectorIndexQuery with 8 elements"},
      {R"(["vector_index_query",null,null,"docs",null,3])", "invalid type: null, expected a sequence"},
      {R"(["vector_index_query",null,null,"docs",[0.1],3,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
      // Every field is read before the surplus is judged.
      {R"(["vector_index_query",null,null,"docs",[0.1],3,7,null,null,null])",
       "invalid type: integer `7`, expected struct VectorMetadataFilter"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::refusal(c.text), c.message) << c.text;
}

TEST(VectorQueryCommands, AGoodBodyReachesItsHandler) {
  // No collection is created in this host, and the expected error below depends on that.
  morvex::executor::executor::Executor host = morvex::executor::executor::testing::open();
  for (const char* text : {R"({"type":"vector_query","collection":"c","text":"t","k":3})",
                           R"(["vector_index_query",null,null,"c",[1.0],3])"}) {
    auto result = morvex::executor::executor::testing::run(host, text);
    // Success would leave no error to inspect, so the test ends here before `result.error()` is
    // called.
    ASSERT_FALSE(result.has_value()) << text;
    // The lookup of collection `c` fails, which shows that the body was read and carried on to the
    // engine in both the object and the array form.
    EXPECT_EQ(result.error().code(), "not_found.engine.vector_collection") << text;
  }
}

TEST(VectorQueryCommands, MutatedBodiesAreRefusedOrRoundTrip) {
  // One seed is in object form and one in array form, both with a filter, so damage can also land
  // inside the nested filter text.
  const std::string_view seeds[] = {
      R"({"type":"vector_query","collection":"c","query":[1,-2.5,3e-7],"text":"t","k":4,)"
      R"("filter":{"conditions":[{"field":"f","op":"eq","value":{"type":"number","value":2}}]},"as_of":9})",
      R"(["vector_index_query","b",null,"c",[0.5,1],10,[[["g","eq",["bool",true]]]],null,7])",
  };
  // Each seed gets 1000 damaged copies, 2000 in all. The generators start from fixed values, 0x9e3
  // for the first seed and 0x9e4 for the second, so a run does not depend on a random start.
  test_cases::expect_mutated_commands_round_trip(seeds, 0x9e3, 1000);
}

}  // namespace
}  // namespace morvex::executor::types::vector_commands
