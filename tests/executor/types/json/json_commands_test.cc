/*
 * Checks how JSON commands are read from text: the object and array forms must give equal records,
 * and a malformed command must be refused for the first fault met. The accepted cases go through
 * read_as with the expected command kind and are compared with a record built by hand or read from
 * the other form. The refused cases call Command::deserialize directly, so that the error's kind
 * and message can be examined.
 */
#include "executor/types/json/json_commands.h"

#include <gtest/gtest.h>

#include "core/json/json_writer.h"
#include "executor/command/command.h"
#include "fixtures/command_texts.h"

namespace morvex::executor::types::json {
namespace {

using test::read_as;

using command::Command;
using command::CommandKind;

TEST(JsonCommands, ObjectAndArrayFormsReadTheSameRecord) {
  // In the array form the type tag comes first, then branch, space, key, path and value by
  // position. The object form takes its keys in any order, and a null branch or space equals
  // leaving it out.
  const auto set = read_as<JsonSet>(R"({"type":"json_set","key":"d","path":"$","value":{"b":1,"a":[true]}})",
                                    CommandKind::json_set);
  EXPECT_EQ(set, read_as<JsonSet>(R"(["json_set",null,null,"d","$",{"b":1,"a":[true]}])", CommandKind::json_set));
  EXPECT_EQ(set, read_as<JsonSet>(R"({"value":{"b":1,"a":[true]},"space":null,"path":"$","key":"d",)"
                                  R"("branch":null,"type":"json_set"})",
                                  CommandKind::json_set));
  EXPECT_FALSE(set.branch.has_value());
  // The value is kept as given, member order and all; null is a value.
  EXPECT_EQ(core::json::to_compact_text(set.value), R"({"b":1,"a":[true]})");
  // A null here fills the required value with JSON null; it does not count as a missing field.
  EXPECT_TRUE(read_as<JsonSet>(R"({"type":"json_set","key":"d","path":"$","value":null})", CommandKind::json_set)
                  .value.is_null());

  // The four nulls only hold the places before limit, which an array can reach by position alone.
  JsonList list;
  list.limit = 10;
  EXPECT_EQ(read_as<JsonList>(R"(["json_list",null,null,null,null,10])", CommandKind::json_list), list);
  // An array may end after any optional place: the members of json_scan after branch keep their
  // defaults.
  JsonScan scan;
  scan.branch = "main";
  EXPECT_EQ(read_as<JsonScan>(R"(["json_scan","main"])", CommandKind::json_scan), scan);
  EXPECT_EQ(read_as<JsonCount>(R"(["json_count"])", CommandKind::json_count), JsonCount{});
  EXPECT_EQ(read_as<JsonCount>(R"({"type":"json_count"})", CommandKind::json_count), JsonCount{});
  JsonSample sample;
  sample.count = 18446744073709551615ULL;
  EXPECT_EQ(read_as<JsonSample>(R"({"type":"json_sample","count":18446744073709551615})", CommandKind::json_sample),
            sample);
  // An empty cursor is a set value and must not be folded into an absent one.
  JsonList empty_cursor;
  empty_cursor.cursor = "";
  EXPECT_EQ(read_as<JsonList>(R"({"type":"json_list","cursor":""})", CommandKind::json_list), empty_cursor);

  JsonCreateIndex create;
  create.name = "status";
  create.field_path = "$.status";
  create.index_type = JsonIndexType::tag;
  EXPECT_EQ(read_as<JsonCreateIndex>(R"(["json_create_index",null,null,"status","$.status","tag"])",
                                     CommandKind::json_create_index),
            create);
  EXPECT_EQ(read_as<JsonCreateIndex>(
                R"({"type":"json_create_index","name":"status","field_path":"$.status","index_type":{"tag":null}})",
                CommandKind::json_create_index),
            create);

  // An entry may be an array of key and path or an object in any key order, and the unknown n
  // inside an entry is skipped.
  JsonBatchGet get;
  get.entries = {BatchJsonGetEntry{{"a", "$"}}, BatchJsonGetEntry{{"b", "$.x"}}};
  get.as_of = 5;
  EXPECT_EQ(read_as<JsonBatchGet>(R"({"type":"json_batch_get","entries":[["a","$"],{"path":"$.x","key":"b","n":[1]}],)"
                                  R"("as_of":5})",
                                  CommandKind::json_batch_get),
            get);
  // The empty key is kept, as reading does not judge what a key contains.
  JsonBatchExists exists;
  exists.keys = {"a", ""};
  EXPECT_EQ(read_as<JsonBatchExists>(R"(["json_batch_exists",null,null,["a",""]])", CommandKind::json_batch_exists),
            exists);
  EXPECT_TRUE(read_as<JsonBatchDelete>(R"({"type":"json_batch_delete","entries":[]})", CommandKind::json_batch_delete)
                  .entries.empty());
}

TEST(JsonCommands, TheFirstFaultInTheTextDecides) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      // An ill-typed value before an unknown key, and before a missing field.
      {R"({"type":"json_scan","limit":-1,"prefix":"a"})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"json_set","key":7,"bogus":1})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"json_create_index","index_type":5})", "invalid type: integer `5`, expected string or map"},
      // In an array, elements are read before the length is judged.
      {R"(["json_list",1,2,3,4,5,6,7,8])", "invalid type: integer `1`, expected a string"},
      {R"(["json_get",null,5])", "invalid type: integer `5`, expected a string"},
      // The failing entry of a list fails the command; later entries are not read.
      {R"({"type":"json_batch_get","entries":[["a","$"],["b"],5]})",
       "invalid length 1, expected struct BatchJsonGetEntry with 2 elements"},
  };
  for (const Case& c : cases) {
    auto result = Command::deserialize(c.text);
    // error() may only be asked of a failed result, so an input that reads by mistake ends the
    // test here.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().kind(), command::CommandReadErrorKind::malformed);
    EXPECT_EQ(result.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace morvex::executor::types::json
