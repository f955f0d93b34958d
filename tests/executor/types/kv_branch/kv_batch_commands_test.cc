/*
 * Checks the batch commands for putting, getting, deleting and testing keys: reading from tagged
 * objects and arrays, writing, and the messages for bad bodies. The tag picks the record type,
 * after which the remaining members or elements fill it. Three of the commands carry the same
 * fields, so one loop reads them all and compares them through their common base. The written
 * texts are then fed back to the reader to show that nothing is lost.
 */
#include "executor/types/kv_branch/kv_batch_commands.h"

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

using batch_inputs::BatchKvEntry;
using command::Command;
using command::CommandKind;

// Sets the fields by name, so it serves any record with `branch`, `space` and `keys`, wherever
// those members are declared. The arguments are taken by value and moved into the record.
template <class Record>
Record keys_record(std::optional<std::string> branch, std::optional<std::string> space,
                   std::vector<common::Bytes> keys) {
  Record record;
  record.branch = std::move(branch);
  record.space = std::move(space);
  record.keys = std::move(keys);
  return record;
}

TEST(KvBatchCommands, EveryFormReadsTheSameRecord) {
  // The bytes 0, 1 and 255 show that keys are raw bytes, not text. They encode as `AAH/`: three
  // bytes fill four symbols exactly, so there is no padding, and the slash belongs to the standard
  // alphabet.
  const KvBatchPut put{"main", "s", {BatchKvEntry{bytes("a"), bytes("1")}, BatchKvEntry{common::Bytes{{0, 1, 255}}, bytes("")}}};
  // The tag may stand last in an object but comes first in an array. Entries choose their form one
  // by one, so a list may mix objects and arrays. An unknown member inside an entry, such as
  // `note`, is skipped, whereas one in the command itself is refused.
  for (const char* text :
       {R"({"type":"kv_batch_put","branch":"main","space":"s","entries":[{"key":"YQ==","value":"MQ=="},{"key":"AAH/","value":""}]})",
        R"({"entries":[{"value":"MQ==","key":[97],"note":{"x":1}},["AAH/",[]]],"space":"s","branch":"main","type":"kv_batch_put"})",
        R"(["kv_batch_put","main","s",[["YQ==","MQ=="],{"key":[0,1,255],"value":""}]])"}) {
    EXPECT_EQ(read_as<KvBatchPut>(text, CommandKind::kv_batch_put), put) << text;
  }
  // The entry list must be given but may be empty, which equals a default record.
  EXPECT_EQ(read_as<KvBatchPut>(R"({"type":"kv_batch_put","entries":[]})", CommandKind::kv_batch_put), KvBatchPut{});

  // The repeated `a` and the empty key must both survive, in order: the reader neither removes
  // duplicates nor drops empty keys.
  const std::vector<common::Bytes> keys{bytes("a"), bytes(""), bytes("a")};
  struct Tagged {
    const char* tag;
    CommandKind kind;
  } kinds[] = {{"kv_batch_get", CommandKind::kv_batch_get},
               {"kv_batch_delete", CommandKind::kv_batch_delete},
               {"kv_batch_exists", CommandKind::kv_batch_exists}};
  for (const auto& k : kinds) {
    // Made a std::string so that the raw literals around it can be joined with `+`.
    const std::string tag = k.tag;
    for (const std::string& text :
         {R"({"type":")" + tag + R"(","keys":["YQ==","",[97]]})", R"({"keys":["YQ==",[],"YQ=="],"type":")" + tag + R"("})",
          R"([")" + tag + R"(",null,null,["YQ==","","YQ=="]])"}) {
      auto command = Command::deserialize(text);
      ASSERT_TRUE(command.has_value()) << text << ": " << command.error().message();
      EXPECT_EQ(command->kind(), k.kind);
      // The body and the pointers taken from it refer into `command`, so they are used only within
      // this pass of the loop.
      const command::CommandBody& body = command->body();
      // Stays null unless the body holds one of the three key-list records, whose pointers all
      // convert to this shared base.
      const KvKeysFields* record = nullptr;
      if (const auto* get = body.get_if<KvBatchGet>()) record = get;
      if (const auto* deletion = body.get_if<KvBatchDelete>()) record = deletion;
      if (const auto* exists = body.get_if<KvBatchExists>()) record = exists;
      // Reports the failure and moves on, so a wrong record type neither dereferences null nor
      // stops the other forms from being tried.
      if (record == nullptr) {
        ADD_FAILURE() << text;
        continue;
      }
      EXPECT_EQ(record->keys, keys) << text;
      EXPECT_FALSE(record->branch.has_value());
    }
  }
}

TEST(KvBatchCommands, WrittenFormReadsBack) {
  KvBatchDelete del = keys_record<KvBatchDelete>(std::nullopt, std::nullopt, {bytes("a")});
  // Absent optional fields are left out when written, not given as null.
  EXPECT_EQ(written(del), R"({"type":"kv_batch_delete","keys":["YQ=="]})");
  EXPECT_EQ(read_as<KvBatchDelete>(written(del), CommandKind::kv_batch_delete), del);
  const KvBatchPut put{"b", "s", {BatchKvEntry{bytes("k"), bytes("v")}}};
  EXPECT_EQ(written(put), R"({"type":"kv_batch_put","branch":"b","space":"s","entries":[{"key":"aw==","value":"dg=="}]})");
  EXPECT_EQ(read_as<KvBatchPut>(written(put), CommandKind::kv_batch_put), put);
  EXPECT_EQ(written(KvBatchPut{}), R"({"type":"kv_batch_put","entries":[]})");
  // An empty key list must also survive the round trip.
  auto get = keys_record<KvBatchGet>("b", std::nullopt, {});
  EXPECT_EQ(read_as<KvBatchGet>(written(get), CommandKind::kv_batch_get), get);
  auto exists = keys_record<KvBatchExists>(std::nullopt, "s", {bytes("x"), bytes("")});
  EXPECT_EQ(read_as<KvBatchExists>(written(exists), CommandKind::kv_batch_exists), exists);
}

TEST(KvBatchCommands, BadBodiesGiveTheReaderMessages) {
  // Lengths in the messages leave out the tag: `["kv_batch_get",null,null]` counts as 2. Inside an
  // entry, missing fields are reported in declaration order, so `{}` names `key`, and a repeated
  // `key` is refused. The key byte 256 is one past the u8 range.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"type":"kv_batch_put","keys":[]})", "unknown field `keys`, expected one of `branch`, `space`, `entries`"},
      {R"({"type":"kv_batch_get","entries":[]})", "unknown field `entries`, expected one of `branch`, `space`, `keys`"},
      {R"({"type":"kv_batch_get","keys":[],"as_of":1})",
       "unknown field `as_of`, expected one of `branch`, `space`, `keys`"},
      {R"({"type":"kv_batch_put"})", "missing field `entries`"},
      {R"({"type":"kv_batch_delete","branch":"b"})", "missing field `keys`"},
      {R"(["kv_batch_put",null,null])", "invalid length 2, expected struct variant Command::KvBatchPut with 3 elements"},
      {R"(["kv_batch_get",null,null])", "invalid length 2, expected struct variant Command::KvBatchGet with 3 elements"},
      {R"(["kv_batch_delete","b","s"])", "invalid length 2, expected struct variant Command::KvBatchDelete with 3 elements"},
      {R"(["kv_batch_exists",null,null])",
       "invalid length 2, expected struct variant Command::KvBatchExists with 3 elements"},
      {R"(["kv_batch_exists",null,null,[],1])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"kv_batch_put","entries":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"kv_batch_get","keys":"YQ=="})", "invalid type: string \"YQ==\", expected a sequence"},
      {R"({"type":"kv_batch_put","entries":["YQ=="]})", "invalid type: string \"YQ==\", expected struct BatchKvEntry"},
      {R"({"type":"kv_batch_put","entries":[{"value":""}]})", "missing field `key`"},
      {R"({"type":"kv_batch_put","entries":[{}]})", "missing field `key`"},
      {R"({"type":"kv_batch_put","entries":[{"key":"YQ=="}]})", "missing field `value`"},
      {R"({"type":"kv_batch_put","entries":[{"key":"YQ==","key":"Yg==","value":""}]})", "duplicate field `key`"},
      {R"({"type":"kv_batch_put","entries":[{"key":"YQ==","value":null}]})",
       "invalid type: null, expected a base64 string or an array of byte values"},
      {R"({"type":"kv_batch_put","entries":[["YQ=="]]})", "invalid length 1, expected struct BatchKvEntry with 2 elements"},
      {R"({"type":"kv_batch_put","entries":[["YQ==","",""]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"kv_batch_get","keys":[[256]]})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"kv_batch_get","keys":["YQ=="],"keys":[]})", "duplicate field `keys`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
