/*
 * Checks the text forms of the seven vector read commands: count, sample, get, history, exists,
 * list_keys and scan. Good bodies in object and array form are read, compared with an expected
 * command, written, and read again by expect_reads_and_round_trips. Writer cases fix the exact
 * output text, and bad bodies fix the exact refusal message and so the order in which faults are
 * found. The last two tests send good bodies to an open executor and damaged ones to the shared
 * round-trip helper.
 */
#include "executor/types/vector_commands/vector_read_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "executor/command/command.h"
#include "fixtures/codec_fuzz.h"
#include "executor/types/vector_commands/vector_command_cases.h"
#include "fixtures/command_texts.h"
#include "fixtures/result_matchers.h"
#include "executor/executor_test_support.h"

namespace morvex::executor::types::vector_commands {
namespace {

using command::Command;
using command::CommandKind;

// 2^64 - 1, the top of the range for the count, limit and time fields. It must come through with
// all twenty digits intact.
constexpr uint64_t kVectorReadMaxU64 = 18446744073709551615ULL;

// A command read from `text` equals `expected`, and so does the command its
// written text reads back to.
void expect_reads_and_round_trips(const std::string& text, const Command& expected) {
  auto read = Command::deserialize(text);
  // The function stops here on failure because the next line dereferences `read`. The streamed
  // operands are evaluated when the assertion fails, so `read.error()` is not called on a
  // successful read.
  ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
  EXPECT_EQ(*read, expected) << text;
  std::string written;
  // A failed write ends this case, so an incomplete text is not handed to the second read.
  ASSERT_OK(read->serialize(written));
  auto again = Command::deserialize(written);
  ASSERT_TRUE(again.has_value()) << written << ": " << again.error().message();
  // The second command is compared with `expected` and not with the first one, so a field lost in
  // writing shows up against the value listed in the case.
  EXPECT_EQ(*again, expected) << written;
}

// Object members may come in any order, and `type` need not be first: one vector_count body puts
// it after three other members. Array positions follow declaration order after the tag, so branch
// and space take the first two places even when they are null.
TEST(VectorReadCommands, GoodBodiesReadInBothFormsAndWriteBack) {
  struct Case {
    std::string text;
    Command expected;
  };
  // An optional field is absent when it is left out, null, or beyond the end of a shortened array,
  // and the three give equal commands. Zero and the empty string are values of their own:
  // `"count":0` is not the same as `"count":null`, and an empty `collection` or `key` reads as
  // present. In `["vector_get",null,null,"c","k",null,7]` the null holds the place of as_of, so
  // that 7 lands in as_of_time.
  const std::vector<Case> cases{
      {R"({"type":"vector_count","collection":"c"})", Command(CommandKind::vector_count, VectorCount{.collection = "c"})},
      {R"(["vector_count",null,null,"c"])", Command(CommandKind::vector_count, VectorCount{.collection = "c"})},
      {R"({"as_of_time":2,"collection":"","as_of":1,"type":"vector_count","branch":"b","space":"s"})",
       Command(CommandKind::vector_count,
               VectorCount{.branch = "b", .space = "s", .collection = "", .as_of = 1, .as_of_time = 2})},
      {R"(["vector_count","b",null,"c",0,18446744073709551615])",
       Command(CommandKind::vector_count,
               VectorCount{.branch = "b", .collection = "c", .as_of = 0, .as_of_time = kVectorReadMaxU64})},
      {R"({"type":"vector_sample","collection":"c","count":null})",
       Command(CommandKind::vector_sample, VectorSample{.collection = "c"})},
      {R"(["vector_sample",null,"s","c",0])",
       Command(CommandKind::vector_sample, VectorSample{.space = "s", .collection = "c", .count = 0})},
      {R"({"type":"vector_sample","collection":"c","count":18446744073709551615})",
       Command(CommandKind::vector_sample, VectorSample{.collection = "c", .count = kVectorReadMaxU64})},
      {R"({"type":"vector_get","key":"k","collection":"c"})",
       Command(CommandKind::vector_get, VectorGet{.collection = "c", .key = "k"})},
      {R"(["vector_get",null,null,"c","k"])", Command(CommandKind::vector_get, VectorGet{.collection = "c", .key = "k"})},
      {R"(["vector_get",null,null,"c","k",null,7])",
       Command(CommandKind::vector_get, VectorGet{.collection = "c", .key = "k", .as_of_time = 7})},
      {R"({"type":"vector_history","collection":"c","key":"k","branch":null})",
       Command(CommandKind::vector_history, VectorHistory{.collection = "c", .key = "k"})},
      {R"(["vector_history","main","default","c",""])",
       Command(CommandKind::vector_history,
               VectorHistory{.branch = "main", .space = "default", .collection = "c", .key = ""})},
      {R"({"type":"vector_exists","collection":"c","key":"k"})",
       Command(CommandKind::vector_exists, VectorExists{.collection = "c", .key = "k"})},
      {R"(["vector_exists",null,null,"c","k"])",
       Command(CommandKind::vector_exists, VectorExists{.collection = "c", .key = "k"})},
      {R"({"type":"vector_list_keys","collection":"c","prefix":null,"cursor":null,"limit":null})",
       Command(CommandKind::vector_list_keys, VectorListKeys{.collection = "c"})},
      {R"(["vector_list_keys",null,null,"c",null,null,10])",
       Command(CommandKind::vector_list_keys, VectorListKeys{.collection = "c", .limit = 10})},
      {R"(["vector_list_keys","b","s","c","p","k\"1",3,4,5])",
       Command(CommandKind::vector_list_keys,
               VectorListKeys{.branch = "b", .space = "s", .collection = "c", .prefix = "p", .cursor = "k\"1",
                              .limit = 3, .as_of = 4, .as_of_time = 5})},
      {R"({"type":"vector_scan","collection":"c","start":"a","limit":0})",
       Command(CommandKind::vector_scan, VectorScan{.collection = "c", .start = "a", .limit = 0})},
      {R"(["vector_scan",null,null,"c"])", Command(CommandKind::vector_scan, VectorScan{.collection = "c"})},
      // A member name written with escapes is the field it decodes to.
      {R"({"type":"vector_scan","\u0063ollection":"c"})",
       Command(CommandKind::vector_scan, VectorScan{.collection = "c"})},
  };
  // A fatal assertion inside the helper returns from the helper alone, so the remaining cases
  // still run.
  for (const Case& c : cases) expect_reads_and_round_trips(c.text, c.expected);
}

// The expected texts are compared character by character, so member order, spacing and the choice
// of object form are all fixed here.
TEST(VectorReadCommands, WriterLeavesAbsentFieldsOutInDeclarationOrder) {
  // Of the eight fields, prefix, cursor and as_of are skipped between those that are set, as are
  // branch and space, and none of them is written as null.
  EXPECT_EQ(test::written(VectorListKeys{.collection = "c", .limit = 10, .as_of_time = 2}),
            R"({"type":"vector_list_keys","collection":"c","limit":10,"as_of_time":2})");
  // Empty strings are written out. If the writer took empty for absent, reading the text back
  // would fail with a missing `collection`.
  EXPECT_EQ(test::written(VectorGet{.branch = "b", .collection = "", .key = ""}),
            R"({"type":"vector_get","branch":"b","collection":"","key":""})");
  // The count is written as integer digits. Passed through a double it would become
  // 18446744073709551616, which no longer fits in 64 bits.
  EXPECT_EQ(test::written(VectorSample{.collection = "c", .count = kVectorReadMaxU64}),
            R"({"type":"vector_sample","collection":"c","count":18446744073709551615})");
}

// Members are judged in text order, and missing fields after them: vector_exists with just a
// `limit` reports the unknown name, not the absent collection. A repeat is found by its name and
// not by its value, so `"branch":null,"branch":"b"` is a duplicate although the first one set
// nothing. Names are matched by case, which makes `Limit` unknown.
TEST(VectorReadCommands, BadBodiesGiveTheFirstFaultInTheText) {
  // The number in a short-array message is the zero-based position of the first required field
  // left out. `["vector_list_keys","b"]` reports 2 for collection, although one element follows
  // the tag, and `["vector_get",null,null,"c"]` reports 3 for key. Null fills an optional position
  // but not a required one: in `["vector_get",null,null,null,"k"]` the collection is a wrong type,
  // not a missing element. Numbers in a message are printed from the value read, so `1e3` appears
  // as `1000.0`.
  struct Case {
    // Plain pointers are enough here, as both the texts and the messages are literals that last
    // for the whole program.
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"type":"vector_count"})", "missing field `collection`"},
      {R"({"type":"vector_get","key":"k"})", "missing field `collection`"},
      {R"({"type":"vector_get","collection":"c"})", "missing field `key`"},
      {R"({"type":"vector_history","collection":"c"})", "missing field `key`"},
      {R"({"type":"vector_exists","limit":1})",
       "unknown field `limit`, expected one of `branch`, `space`, `collection`, `key`"},
      {R"({"type":"vector_history","collection":"c","key":"k","as_of":5})",
       "unknown field `as_of`, expected one of `branch`, `space`, `collection`, `key`"},
      {R"({"type":"vector_scan","collection":"c","as_of":5})",
       "unknown field `as_of`, expected one of `branch`, `space`, `collection`, `start`, `limit`"},
      {R"({"type":"vector_scan","collection":"c","Limit":5})",
       "unknown field `Limit`, expected one of `branch`, `space`, `collection`, `start`, `limit`"},
      {R"({"type":"vector_sample","cursor":"x"})",
       "unknown field `cursor`, expected one of `branch`, `space`, `collection`, `count`"},
      {R"({"type":"vector_count","key":"k"})",
       "unknown field `key`, expected one of `branch`, `space`, `collection`, `as_of`, `as_of_time`"},
      {R"({"type":"vector_get","as_of_time":1,"text":"x"})",
       "unknown field `text`, expected one of `branch`, `space`, `collection`, `key`, `as_of`, `as_of_time`"},
      {R"({"type":"vector_list_keys","start":"a"})",
       "unknown field `start`, expected one of `branch`, `space`, `collection`, `prefix`, `cursor`, `limit`, "
       "`as_of`, `as_of_time`"},
      {R"({"type":"vector_get","collection":"c","key":"a","key":"b"})", "duplicate field `key`"},
      {R"({"type":"vector_count","branch":null,"branch":"b","collection":"c"})", "duplicate field `branch`"},
      {R"({"type":"vector_list_keys","collection":"c","limit":null,"limit":null})", "duplicate field `limit`"},
      // A bad value before an unknown member wins; an unknown member before a bad value wins.
      {R"({"type":"vector_scan","limit":-1,"bogus":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"vector_scan","bogus":1,"limit":-1})",
       "unknown field `bogus`, expected one of `branch`, `space`, `collection`, `start`, `limit`"},
      {R"({"type":"vector_count","collection":"c","as_of":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"type":"vector_count","collection":"c","as_of":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"vector_count","collection":"c","as_of":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"type":"vector_count","collection":"c","as_of_time":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"type":"vector_sample","collection":"c","count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"vector_sample","collection":"c","count":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"type":"vector_list_keys","collection":"c","limit":true})", "invalid type: boolean `true`, expected u64"},
      {R"({"type":"vector_get","collection":null,"key":"k"})", "invalid type: null, expected a string"},
      {R"({"type":"vector_get","collection":"c","key":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"vector_list_keys","collection":"c","prefix":[]})", "invalid type: sequence, expected a string"},
      {R"({"type":"vector_scan","collection":{},"start":"a"})", "invalid type: map, expected a string"},
      // Array form: short arrays name the first required position, long ones the element count.
      {R"(["vector_count"])", "invalid length 2, expected struct variant Command::VectorCount with 5 elements"},
      {R"(["vector_sample",null])", "invalid length 2, expected struct variant Command::VectorSample with 4 elements"},
      {R"(["vector_get",null,null])", "invalid length 2, expected struct variant Command::VectorGet with 6 elements"},
      {R"(["vector_get",null,null,"c"])", "invalid length 3, expected struct variant Command::VectorGet with 6 elements"},
      {R"(["vector_history",null,null,"c"])",
       "invalid length 3, expected struct variant Command::VectorHistory with 4 elements"},
      {R"(["vector_exists"])", "invalid length 2, expected struct variant Command::VectorExists with 4 elements"},
      {R"(["vector_list_keys","b"])",
       "invalid length 2, expected struct variant Command::VectorListKeys with 8 elements"},
      {R"(["vector_scan"])", "invalid length 2, expected struct variant Command::VectorScan with 5 elements"},
      {R"(["vector_history","main","default","c","k","extra"])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["vector_scan",null,null,"c",null,null,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["vector_list_keys",null,null,"c",null,null,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
      // Every field is read before surplus elements are judged.
      {R"(["vector_scan",null,null,"c",null,-1,1])", "invalid value: integer `-1`, expected u64"},
      {R"(["vector_get",null,null,null,"k"])", "invalid type: null, expected a string"},
      {R"(["vector_count",5])", "invalid type: integer `5`, expected a string"},
  };
  // The whole message is compared, so a change of wording or a new field in a command's list must
  // be matched in the table above.
  for (const auto& c : cases) EXPECT_EQ(test::refusal(c.text), c.message) << c.text;
}

TEST(VectorReadCommands, AGoodBodyReachesTheExecutor) {
  // The host is opened once and serves both cases. Nothing creates collection `c` in it, which is
  // what makes the expected code a missing collection.
  morvex::executor::executor::Executor host = morvex::executor::executor::testing::open();
  // One object body and one array body, so both forms are carried past the reader and into the
  // engine.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"vector_count","collection":"c"})", "not_found.engine.vector_collection"},
      {R"(["vector_get",null,null,"c","k"])", "not_found.engine.vector_collection"},
  };
  for (const auto& [text, code] : cases) {
    auto result = morvex::executor::executor::testing::run(host, text);
    // A command that succeeded would have no error to read, so the test stops before the next
    // line.
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().code(), code) << text;
  }
}

// Damaged command texts never crash a reader; whatever still reads writes
// back to a text that reads to the same command.
TEST(VectorReadCommands, MutatedBodiesAreRefusedOrRoundTrip) {
  // The seeds mix both forms and include optional fields, nulls and integers at both ends of the
  // range. In the vector_scan seed the limit is already 2^64 - 1, so a change of its first digit
  // from 1 to 2 pushes it out of range.
  const std::string_view seeds[] = {
      R"({"type":"vector_count","branch":"b","collection":"c","as_of":1,"as_of_time":2})",
      R"(["vector_get",null,"s","c","k",3])",
      R"({"type":"vector_list_keys","collection":"c","prefix":"p","cursor":"q","limit":10})",
      R"(["vector_scan","b","s","c","a",18446744073709551615])",
      R"({"type":"vector_sample","collection":"c","count":0})",
      R"({"type":"vector_history","space":"s","collection":"c","key":"k"})",
  };
  // Six seeds with 400 copies each make 2400 damaged texts, with generators started from 0x7ec0 up
  // to 0x7ec5. The helper counts accepted texts over all the seeds together, so a single seed may
  // have every copy refused without failing the test.
  test_cases::expect_mutated_commands_round_trip(seeds, 0x7ec0, 400);
}

}  // namespace
}  // namespace morvex::executor::types::vector_commands
