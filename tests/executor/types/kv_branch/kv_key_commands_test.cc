/*
 * Checks the commands that act on a single key: put, get, delete, exists and history. Each is read
 * from a tagged object and from an array whose first element is the tag, and both must give the
 * same record. The second test lists the refusals, with exact messages, for unknown, repeated,
 * missing and wrongly typed fields and for arrays of the wrong length. Those messages are compared
 * word for word, so renaming or reordering a command's fields changes the expected texts as well.
 */
#include "executor/types/kv_branch/kv_key_commands.h"

#include <gtest/gtest.h>

#include "executor/command/command.h"
#include "fixtures/command_texts.h"
#include "fixtures/executor_values.h"

namespace morvex::executor::types::kv_branch {
namespace {

using test::read_as;
using test::refusal;

using command::Command;
using command::CommandKind;

using test::bytes;

TEST(KvKeyCommands, ObjectAndArrayFormsReadTheSameRecord) {
  // Filled by position, so the order of the braces must follow the record's declaration: branch,
  // space, key, value. The array form uses the same order after the tag.
  const KvPut put{"main", "s", bytes("k"), bytes("v")};
  // Bytes may be given as base64 or as an array of numbers: `dg==` and `[118]` are both the letter
  // v. The second text also reverses the members and puts the tag last.
  for (const char* text : {R"({"type":"kv_put","branch":"main","space":"s","key":"aw==","value":"dg=="})",
                           R"({"value":[118],"key":"aw==","space":"s","branch":"main","type":"kv_put"})",
                           R"(["kv_put","main","s","aw==","dg=="])"}) {
    EXPECT_EQ(read_as<KvPut>(text, CommandKind::kv_put), put) << text;
  }
  // null and a missing member both leave an optional field absent.
  const KvPut bare{std::nullopt, std::nullopt, bytes("k"), bytes("")};
  // An empty value counts as given, whether written `""` or `[]`. It is not the same as leaving
  // out `value`, which is refused in the table below.
  for (const char* text : {R"({"type":"kv_put","key":"aw==","value":""})",
                           R"({"type":"kv_put","branch":null,"space":null,"key":"aw==","value":[]})",
                           R"(["kv_put",null,null,"aw==",""])"}) {
    EXPECT_EQ(read_as<KvPut>(text, CommandKind::kv_put), bare) << text;
  }
  // Empty and zero are real values here: the space `""` and the time 0 must not be read as absent.
  // The version bound is the largest u64, to show that the full range passes through unchanged.
  const KvGet get{std::nullopt, "", bytes("k"), 18446744073709551615ull, 0};
  for (const char* text : {R"({"type":"kv_get","space":"","key":"aw==","as_of":18446744073709551615,"as_of_time":0})",
                           R"(["kv_get",null,"","aw==",18446744073709551615,0])"}) {
    EXPECT_EQ(read_as<KvGet>(text, CommandKind::kv_get), get) << text;
  }
  // Optional fields may be left off the end of the array.
  EXPECT_EQ(read_as<KvGet>(R"(["kv_get",null,null,"aw=="])", CommandKind::kv_get),
            (KvGet{std::nullopt, std::nullopt, bytes("k"), std::nullopt, std::nullopt}));
  // The array stops after `as_of`, so just `as_of_time` is absent. The null before the key is
  // still needed to hold the place of `space`.
  EXPECT_EQ(read_as<KvGet>(R"(["kv_get","b",null,"aw==",3])", CommandKind::kv_get),
            (KvGet{"b", std::nullopt, bytes("k"), 3, std::nullopt}));

  // This record and the two after it are filled by member name, and whatever is not set stays
  // absent.
  KvDelete del;
  del.branch = "b";
  del.key = bytes("k");
  EXPECT_EQ(read_as<KvDelete>(R"({"type":"kv_delete","branch":"b","key":"aw=="})", CommandKind::kv_delete), del);
  EXPECT_EQ(read_as<KvDelete>(R"(["kv_delete","b",null,"aw=="])", CommandKind::kv_delete), del);
  KvExists exists;
  exists.key = bytes("k");
  EXPECT_EQ(read_as<KvExists>(R"({"key":"aw==","type":"kv_exists"})", CommandKind::kv_exists), exists);
  // The array form needs both nulls to reach the key in third place; 107 is the byte for `k`.
  EXPECT_EQ(read_as<KvExists>(R"(["kv_exists",null,null,[107]])", CommandKind::kv_exists), exists);
  KvHistory history;
  history.space = "x";
  history.key = bytes("k");
  EXPECT_EQ(read_as<KvHistory>(R"({"type":"kv_history","space":"x","key":"aw=="})", CommandKind::kv_history), history);
  EXPECT_EQ(read_as<KvHistory>(R"(["kv_history",null,"x","aw=="])", CommandKind::kv_history), history);
}

TEST(KvKeyCommands, RefusalsCarryTheStandardMessages) {
  // For an array that is too short, the number is the position of the first required element not
  // found, counted from 0 after the tag. Optional ones before it pass as absent, so `["kv_put"]`
  // gives 2, the place of `key`, and not 0. With the key present, `value` is missing at place 3.
  // For an array that is too long, the number is the full count without the tag: five elements
  // after `kv_put` give 5.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      // Unknown fields, named with the command's whole field list.
      {R"({"type":"kv_put","key":"aw==","value":"dg==","x":1})",
       "unknown field `x`, expected one of `branch`, `space`, `key`, `value`"},
      {R"({"type":"kv_get","Key":"aw=="})",
       "unknown field `Key`, expected one of `branch`, `space`, `key`, `as_of`, `as_of_time`"},
      {R"({"type":"kv_delete","key":"aw==","value":"dg=="})",
       "unknown field `value`, expected one of `branch`, `space`, `key`"},
      {R"({"type":"kv_exists","key":"aw==","as_of":1})", "unknown field `as_of`, expected one of `branch`, `space`, `key`"},
      {R"({"type":"kv_history","key":"aw==","as_of_time":1})",
       "unknown field `as_of_time`, expected one of `branch`, `space`, `key`"},
      // Duplicates, also after a null.
      {R"({"type":"kv_put","key":"aw==","key":"aw==","value":"dg=="})", "duplicate field `key`"},
      {R"({"type":"kv_get","branch":null,"key":"aw==","branch":"b"})", "duplicate field `branch`"},
      // Missing required fields, the first in declaration order.
      {R"({"type":"kv_put"})", "missing field `key`"},
      {R"({"type":"kv_put","key":"aw=="})", "missing field `value`"},
      {R"({"type":"kv_get","as_of":1})", "missing field `key`"},
      {R"({"type":"kv_delete","branch":"b"})", "missing field `key`"},
      {R"({"type":"kv_exists"})", "missing field `key`"},
      {R"({"type":"kv_history","space":"s"})", "missing field `key`"},
      // Array form: too short, too long.
      {R"(["kv_put"])", "invalid length 2, expected struct variant Command::KvPut with 4 elements"},
      {R"(["kv_put",null,null,"aw=="])", "invalid length 3, expected struct variant Command::KvPut with 4 elements"},
      {R"(["kv_put",null,null,"aw==","dg==",null])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["kv_get",null])", "invalid length 2, expected struct variant Command::KvGet with 5 elements"},
      {R"(["kv_get",null,null,"aw==",1,2,3])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["kv_delete",null,null])", "invalid length 2, expected struct variant Command::KvDelete with 3 elements"},
      {R"(["kv_exists"])", "invalid length 2, expected struct variant Command::KvExists with 3 elements"},
      {R"(["kv_history","b"])", "invalid length 2, expected struct variant Command::KvHistory with 3 elements"},
      {R"(["kv_history",null,null,"aw==",null])", "invalid length 4, expected 3 elements in sequence"},
      // Wrong kinds of value.
      {R"({"type":"kv_put","branch":1,"key":"aw==","value":"dg=="})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"kv_get","key":"aw==","as_of":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"kv_get","key":"aw==","as_of_time":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"type":"kv_delete","key":true})", "invalid type: boolean `true`, expected a base64 string or an array of byte values"},
      {R"({"type":"kv_exists","key":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"kv_history","key":["a"]})", "invalid type: string \"a\", expected u8"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
  // A base64 text without its padding is refused with the decoder's reason.
  EXPECT_TRUE(refusal(R"({"type":"kv_put","key":"aw","value":"dg=="})").starts_with("invalid base64 bytes: "));
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
