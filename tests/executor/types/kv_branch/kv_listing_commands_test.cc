/*
 * Checks the commands that go through many keys: list, scan, count and sample. None of their
 * fields is required, so the tests centre on telling an absent field from one given as empty or
 * zero, both when reading and when writing. Object and array forms must yield equal records, and
 * written records must read back unchanged. The refusal table then shows that each command accepts
 * only its own field names, although the four sets overlap.
 */
#include "executor/types/kv_branch/kv_listing_commands.h"

#include <gtest/gtest.h>

#include "executor/command/command.h"
#include "fixtures/command_texts.h"
#include "fixtures/executor_values.h"

namespace morvex::executor::types::kv_branch {
namespace {

using test::bytes;
using test::read_as;
using test::refusal;
using test::written;

using command::Command;
using command::CommandKind;

TEST(KvListingCommands, EveryFormReadsTheSameRecord) {
  // By position these are branch, space, prefix, cursor, limit, as_of and as_of_time. The last is
  // absent, so the texts below may leave it out, give it as null, or end the array before it.
  const KvList list{"main", "s", bytes("p"), bytes("c"), 2, 18446744073709551615ull, std::nullopt};
  for (const char* text :
       {R"({"type":"kv_list","branch":"main","space":"s","prefix":"cA==","cursor":"Yw==","limit":2,"as_of":18446744073709551615})",
        R"({"as_of_time":null,"as_of":18446744073709551615,"limit":2,"cursor":[99],"prefix":"cA==","space":"s","branch":"main","type":"kv_list"})",
        R"(["kv_list","main","s","cA==","Yw==",2,18446744073709551615])",
        R"(["kv_list","main","s","cA==","Yw==",2,18446744073709551615,null])"}) {
    EXPECT_EQ(read_as<KvList>(text, CommandKind::kv_list), list) << text;
  }
  // No field is required: the tag alone, in either form, reads as all absent.
  for (const char* text : {R"({"type":"kv_list"})", R"(["kv_list"])", R"(["kv_list",null,null,null])"}) {
    EXPECT_EQ(read_as<KvList>(text, CommandKind::kv_list), KvList{}) << text;
  }
  // An empty start and a limit of 0 are given values and must not turn into absent ones.
  const KvScan scan{std::nullopt, "s", bytes(""), 0};
  for (const char* text : {R"({"type":"kv_scan","space":"s","start":"","limit":0})",
                           R"({"limit":0,"start":[],"space":"s","type":"kv_scan"})",
                           R"(["kv_scan",null,"s","",0])"}) {
    EXPECT_EQ(read_as<KvScan>(text, CommandKind::kv_scan), scan) << text;
  }
  // Here `as_of` and `as_of_time` are both set; the reader takes the two together without
  // objecting.
  const KvCount count{"b", std::nullopt, bytes("p"), 3, 4};
  for (const char* text : {R"({"type":"kv_count","branch":"b","prefix":"cA==","as_of":3,"as_of_time":4})",
                           R"({"as_of_time":4,"as_of":3,"prefix":"cA==","branch":"b","type":"kv_count"})",
                           R"(["kv_count","b",null,"cA==",3,4])"}) {
    EXPECT_EQ(read_as<KvCount>(text, CommandKind::kv_count), count) << text;
  }
  // The count is the fourth field, so the array form needs three nulls ahead of it.
  const KvSample sample{std::nullopt, std::nullopt, std::nullopt, 1000};
  for (const char* text : {R"({"type":"kv_sample","count":1000})", R"({"count":1000,"prefix":null,"type":"kv_sample"})",
                           R"(["kv_sample",null,null,null,1000])"}) {
    EXPECT_EQ(read_as<KvSample>(text, CommandKind::kv_sample), sample) << text;
  }
}

TEST(KvListingCommands, WrittenFormLeavesAbsentFieldsOutAndReadsBack) {
  // Set by name because the two fields in use, third and fifth, have unset ones between and around
  // them.
  KvList list;
  list.prefix = bytes("p");
  list.limit = 5;
  EXPECT_EQ(written(list), R"({"type":"kv_list","prefix":"cA==","limit":5})");
  // With nothing set, only the tag is written.
  EXPECT_EQ(written(KvSample{}), R"({"type":"kv_sample"})");
  // Every field is set, so this fixes the full written order. The empty prefix and the zero limit
  // must appear in the text: leaving them out would make them read back as absent.
  const KvList full{"b", "s", bytes(""), bytes("c"), 0, 1, 2};
  EXPECT_EQ(written(full),
            R"({"type":"kv_list","branch":"b","space":"s","prefix":"","cursor":"Yw==","limit":0,"as_of":1,"as_of_time":2})");
  EXPECT_EQ(read_as<KvList>(written(full), CommandKind::kv_list), full);
  // The limit is the largest u64, so the writer and the reader must both carry it without loss.
  const KvScan scan{"b", std::nullopt, bytes("s"), 18446744073709551615ull};
  EXPECT_EQ(read_as<KvScan>(written(scan), CommandKind::kv_scan), scan);
  const KvCount count{std::nullopt, "s", std::nullopt, std::nullopt, 9};
  EXPECT_EQ(written(count), R"({"type":"kv_count","space":"s","as_of_time":9})");
  EXPECT_EQ(read_as<KvCount>(written(count), CommandKind::kv_count), count);
  // A count of 0 must come back as 0, not as absent.
  const KvSample sample{"b", "s", bytes("p"), 0};
  EXPECT_EQ(read_as<KvSample>(written(sample), CommandKind::kv_sample), sample);
}

TEST(KvListingCommands, BadBodiesGiveTheReaderMessages) {
  // The arrays here are only ever too long, since a short one reads as absent fields. Eight nulls
  // after `kv_list` exceed its seven fields and give length 8. Field names do not carry over
  // between commands: `as_of` belongs to list and count but is refused by scan and sample, and
  // `limit` is unknown to count and sample. In the last row 33 is the character code of `!`, found
  // at offset 0 of the base64 text.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"type":"kv_list","x":1})",
       "unknown field `x`, expected one of `branch`, `space`, `prefix`, `cursor`, `limit`, `as_of`, `as_of_time`"},
      {R"({"type":"kv_scan","count":1})", "unknown field `count`, expected one of `branch`, `space`, `start`, `limit`"},
      {R"({"type":"kv_scan","prefix":"cA=="})",
       "unknown field `prefix`, expected one of `branch`, `space`, `start`, `limit`"},
      {R"({"type":"kv_scan","as_of":1})", "unknown field `as_of`, expected one of `branch`, `space`, `start`, `limit`"},
      {R"({"type":"kv_count","limit":1})",
       "unknown field `limit`, expected one of `branch`, `space`, `prefix`, `as_of`, `as_of_time`"},
      {R"({"type":"kv_sample","limit":1})",
       "unknown field `limit`, expected one of `branch`, `space`, `prefix`, `count`"},
      {R"({"type":"kv_sample","as_of":1})",
       "unknown field `as_of`, expected one of `branch`, `space`, `prefix`, `count`"},
      {R"({"type":"kv_list","limit":1,"limit":2})", "duplicate field `limit`"},
      {R"(["kv_list",null,null,null,null,null,null,null,null])", "invalid length 8, expected 7 elements in sequence"},
      {R"(["kv_scan",null,null,null,null,null])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["kv_sample",null,null,null,null,null])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["kv_count",null,null,null,null,null,null])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"kv_list","limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"kv_sample","count":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"type":"kv_list","prefix":7})", "invalid type: integer `7`, expected a base64 string or an array of byte values"},
      {R"({"type":"kv_scan","start":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"kv_count","branch":1})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"kv_list","cursor":"!"})", "invalid base64 bytes: Invalid symbol 33, offset 0."},
  };
  // The whole message is compared, including the order in which the field names are listed.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
