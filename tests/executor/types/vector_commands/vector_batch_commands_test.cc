#include "executor/types/vector_commands/vector_batch_commands.h"

#include <gtest/gtest.h>

#include <random>

#include "core/json/json_parser.h"
#include "executor/types/vector_commands/vector_command_cases.h"
#include "fixtures/codec_fuzz.h"

namespace morvex::executor::types::vector_commands {
namespace {

using command::Command;
using command::CommandKind;
using test_cases::expect_vector_body;
using test_cases::VectorBadBody;

TEST(VectorBatchCommands, GoodBodiesReadAndWriteBack) {
  VectorBatchUpsert upsert;
  upsert.collection = "c";
  EXPECT_EQ(expect_vector_body(R"({"type":"vector_batch_upsert","collection":"c","entries":[]})",
                               CommandKind::vector_batch_upsert, upsert),
            R"({"type":"vector_batch_upsert","collection":"c","entries":[]})");
  upsert.entries = {vector_input::BatchVectorEntry{"a", {1.0}, std::nullopt},
                    vector_input::BatchVectorEntry{"b", {}, *core::json::parse_content(R"({"x":null})")}};
  for (const char* text :
       {R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"a","vector":[1],"text":"x"},["b",[],{"x":null}]]})",
        R"(["vector_batch_upsert",null,null,"c",[["a",[1.0]],{"metadata":{"x":null},"vector":[],"key":"b"}]])"})
    EXPECT_EQ(expect_vector_body(text, CommandKind::vector_batch_upsert, upsert),
              R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"a","vector":[1.0]},)"
              R"({"key":"b","vector":[],"metadata":{"x":null}}]})");

  VectorBatchGet get;
  get.collection = "c";
  get.keys = {"a", "a", ""};
  expect_vector_body(R"({"keys":["a","a",""],"collection":"c","type":"vector_batch_get"})",
                     CommandKind::vector_batch_get, get);
  VectorBatchExists exists;
  exists.branch = "main";
  exists.collection = "c";
  expect_vector_body(R"(["vector_batch_exists","main",null,"c",[]])", CommandKind::vector_batch_exists, exists);
  VectorBatchDelete del;
  del.collection = "c";
  del.keys = {"k1"};
  EXPECT_EQ(expect_vector_body(R"(["vector_batch_delete",null,null,"c",["k1"]])", CommandKind::vector_batch_delete,
                               del),
            R"({"type":"vector_batch_delete","collection":"c","keys":["k1"]})");
}

TEST(VectorBatchCommands, BadBodiesGetTheirExactMessages) {
  const VectorBadBody cases[] = {
      {R"({"type":"vector_batch_upsert","collection":"c","entries":[{"key":"a"}]})", "missing field `vector`"},
      {R"({"type":"vector_batch_upsert","collection":"c","entries":[["a"]]})",
       "invalid length 1, expected struct BatchVectorEntry with 3 elements"},
      {R"({"type":"vector_batch_upsert","collection":"c","entries":[null]})",
       "invalid type: null, expected struct BatchVectorEntry"},
      {R"({"type":"vector_batch_upsert","collection":"c","entries":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"vector_batch_upsert","collection":"c","entries":[["a",[1]],["b",[true]]],"x":1})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"type":"vector_batch_upsert","collection":"c","keys":[]})",
       "unknown field `keys`, expected one of `branch`, `space`, `collection`, `entries`"},
      {R"({"type":"vector_batch_upsert","collection":"c"})", "missing field `entries`"},
      {R"(["vector_batch_upsert",null,null,"c"])",
       "invalid length 3, expected struct variant Command::VectorBatchUpsert with 4 elements"},
      {R"({"type":"vector_batch_delete","collection":"c","entries":[]})",
       "unknown field `entries`, expected one of `branch`, `space`, `collection`, `keys`"},
      {R"({"type":"vector_batch_delete","collection":"c","keys":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"vector_batch_delete","collection":"c","keys":"k1"})",
       "invalid type: string \"k1\", expected a sequence"},
      {R"({"type":"vector_batch_delete","collection":7,"keys":[]})", "invalid type: integer `7`, expected a string"},
      {R"(["vector_batch_delete",null,null,"c"])",
       "invalid length 3, expected struct variant Command::VectorBatchDelete with 4 elements"},
      {R"(["vector_batch_delete"])", "invalid length 2, expected struct variant Command::VectorBatchDelete with 4 elements"},
      {R"(["vector_batch_delete",null,null,"c",[],null])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"vector_batch_get","collection":"c","keys":[],"as_of":1})",
       "unknown field `as_of`, expected one of `branch`, `space`, `collection`, `keys`"},
      {R"({"type":"vector_batch_get","collection":"c","keys":[null]})", "invalid type: null, expected a string"},
      {R"(["vector_batch_get",null,null])",
       "invalid length 2, expected struct variant Command::VectorBatchGet with 4 elements"},
      {R"({"type":"vector_batch_exists"})", "missing field `collection`"},
      {R"({"type":"vector_batch_exists","collection":"c"})", "missing field `keys`"},
      {R"({"type":"vector_batch_exists","collection":"c","keys":[],"keys":[]})", "duplicate field `keys`"},
      {R"({"type":"vector_batch_exists","collection":"c","keys":null})", "invalid type: null, expected a sequence"},
      {R"(["vector_batch_exists",null,null,"c",["a"],1])", "invalid length 5, expected 4 elements in sequence"},
  };
  test_cases::expect_vector_refusals(cases);
}

// Damaged vector command texts come back as a command that writes back to
// text reading to the same command, or as one message: never a crash.
TEST(VectorBatchCommands, VectorReadersSurviveMutatedCommands) {
  const std::string_view seeds[] = {
      R"({"type":"vector_create_collection","collection":"docs","dimension":384,"metric":{"cosine":null}})",
      R"(["vector_delete_collection","main",null,"docs",true])",
      R"({"type":"vector_upsert","collection":"c","key":"k","vector":[1,-2.5,3e-7],"metadata":{"b":[1],"a":null}})",
      R"({"type":"vector_delete_by_filter","collection":"c","filter":{"conditions":[["f","eq",[2,1.5]]]}})",
      R"({"type":"vector_batch_upsert","collection":"c","entries":[["a",[1]],{"key":"b","vector":[],"metadata":2}]})",
      R"(["vector_batch_delete",null,null,"c",["a","b"]])",
  };
  test_cases::expect_mutated_commands_round_trip(seeds, 0x7ec0000, 800);
}

}  // namespace
}  // namespace morvex::executor::types::vector_commands
