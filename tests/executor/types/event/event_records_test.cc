/*
 * Pins how the event result records are written and read, and the exact message for texts that are
 * refused. Records go out through text_of in declaration order and through to_value_tree in key
 * order; they come back through from_text, which reads the text directly, and from_tree, which
 * reads a value tree built from it. The two readers agree on good input but word an over-long
 * array differently, so that case is checked on both.
 */
#include "executor/types/event/event_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "fixtures/result_matchers.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::event {
namespace {

using test::text_of;
using test::from_text;
using test::from_tree;

namespace json = core::json;

// The ASSERT keeps error() from being called on a read that succeeded. It leaves only this helper,
// so the caller's loop goes on to its next case, and the text in the output tells which case
// failed.
template <class R>
void expect_refused(std::string_view text, std::string_view message) {
  auto read = from_text<R>(text);
  ASSERT_FALSE(read.has_value()) << text;
  EXPECT_EQ(read.error().message(), message) << text;
}

// The payload is given with b before a, while kSampleText expects a before b, so the sample also
// shows that payload keys are written sorted.
EventVersionedData sample() {
  EventVersionedData record;
  record.event.sequence = 3;
  record.event.event_type = "created";
  record.event.payload = std::make_shared<const nlohmann::json>(nlohmann::json::parse(R"({"b":[1,null],"a":"x"})"));
  record.event.timestamp = 1700000000000001;
  record.event.previous_hash = std::string(64, '0');
  record.event.hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  record.version = 12;
  record.timestamp = 12;
  return record;
}

constexpr std::string_view kSampleText =
    R"({"event":{"sequence":3,"event_type":"created","payload":{"a":"x","b":[1,null]},"timestamp":1700000000000001,)"
    R"("previous_hash":"0000000000000000000000000000000000000000000000000000000000000000",)"
    R"("hash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},"version":12,"timestamp":12})";

// Written in declaration order, read back from that text, from the value
// tree (keys in byte order) and from the tree's text: the same record.
TEST(EventRecordsTest, WrittenInDeclarationOrderAndReadBackFromEitherOrder) {
  const EventVersionedData record = sample();
  EXPECT_EQ(text_of(record), kSampleText);
  // The default nlohmann::json object keeps its keys sorted, so event_type and hash come ahead of
  // sequence here. Finding the prefix at 0 is enough to show this, since the declared order would
  // start the event with sequence.
  const std::string sorted = record.to_value_tree().dump();
  EXPECT_EQ(sorted.find(R"({"event":{"event_type":"created","hash":)"), 0u) << sorted;
  ASSERT_OK_AND_ASSIGN(auto from_declared, from_text<EventVersionedData>(kSampleText));
  ASSERT_OK_AND_ASSIGN(auto from_sorted, from_text<EventVersionedData>(sorted));
  ASSERT_OK_AND_ASSIGN(auto from_parsed, from_tree<EventVersionedData>(kSampleText));
  EXPECT_EQ(from_declared, record);
  EXPECT_EQ(from_sorted, record);
  EXPECT_EQ(from_parsed, record);
  // Array forms, the nested event too.
  ASSERT_OK_AND_ASSIGN(auto from_array,
                       from_text<EventVersionedData>(R"([[3,"created",{"b":[1,null],"a":"x"},1700000000000001,")" +
                                                     std::string(64, '0') + R"(",")" + record.event.hash +
                                                     R"("],12,12])"));
  // Places replace names on both levels: the inner array gives sequence, event_type, payload,
  // timestamp, previous_hash and hash, and the outer one goes on with version and timestamp.
  EXPECT_EQ(from_array, record);

  // Absent optionals are written as null in this record, not left out as the event commands do, so
  // the keys first_invalid and error are present even for a valid chain.
  const EventChainVerification sound{true, 3, std::nullopt, std::nullopt};
  EXPECT_EQ(text_of(sound), R"({"valid":true,"length":3,"first_invalid":null,"error":null})");
  EXPECT_EQ(sound.to_value_tree().dump(), R"({"error":null,"first_invalid":null,"length":3,"valid":true})");
  const EventChainVerification broken{false, 4, 2, "event sequence is not dense"};
  // Both key orders are read by both readers, four reads in all, and must give the same record.
  for (const std::string& text : {text_of(broken), broken.to_value_tree().dump()}) {
    ASSERT_OK_AND_ASSIGN(auto read, from_text<EventChainVerification>(text));
    EXPECT_EQ(read, broken);
    ASSERT_OK_AND_ASSIGN(auto parsed, from_tree<EventChainVerification>(text));
    EXPECT_EQ(parsed, broken);
  }

  const EventBatchAppendItemResult appended{7, "created"};
  EXPECT_EQ(text_of(appended), R"({"sequence":7,"event_type":"created"})");
  EXPECT_EQ(text_of(EventBatchAppendItemResult{}), R"({"sequence":null,"event_type":null})");
  ASSERT_OK_AND_ASSIGN(auto reversed, from_text<EventBatchAppendItemResult>(R"({"event_type":"created","sequence":7})"));
  EXPECT_EQ(reversed, appended);
}

TEST(EventRecordsTest, ReadersTakeWhatTheRecordsAllowAndRefuseTheRest) {
  const std::string hashes = R"("previous_hash":"p","hash":"h")";
  // The unknown member meta comes first and holds an array, so the reader has to skip a whole
  // nested value before it reaches sequence.
  ASSERT_OK_AND_ASSIGN(auto extra, from_text<EventData>(R"({"meta":[1],"sequence":1,"event_type":"t","payload":null,)"
                                                        R"("timestamp":2,)" + hashes + "}"));
  EXPECT_EQ(extra.hash, "h");  // any text is taken for a hash
  // A null payload counts as present: the pointer is set and leads to a JSON null, so it can be
  // dereferenced.
  EXPECT_TRUE(extra.payload->is_null());
  // A missing member, a null member and a null array place mean the same for the two optional
  // fields.
  for (const char* text : {"{}", R"({"sequence":null,"event_type":null})", "[null,null]"}) {
    ASSERT_OK_AND_ASSIGN(auto none, from_text<EventBatchAppendItemResult>(text));
    EXPECT_EQ(none, EventBatchAppendItemResult{}) << text;
  }
  // is_valid is accepted in place of valid, though the writer uses only valid.
  ASSERT_OK_AND_ASSIGN(auto alias, from_text<EventChainVerification>(R"({"is_valid":false,"length":3,"first_invalid":2,"error":"x"})"));
  EXPECT_EQ(alias, (EventChainVerification{false, 3, 2, "x"}));
  ASSERT_OK_AND_ASSIGN(auto ignored, from_text<EventChainVerification>(R"({"valid":true,"length":0,"note":[1,2]})"));
  EXPECT_TRUE(ignored.valid);

  // The text is an owned string because some cases are joined from pieces with hashes, and a view
  // of such a temporary would dangle.
  struct Case {
    std::string text;
    std::string message;
  };
  // A wrong number is refused in one of two ways: -4 is an integer outside the u64 range, so its
  // value is invalid, while 1.5 is a float, so its type is. Array lengths differ too: five
  // elements are reported against the struct, seven as too many for the sequence.
  const std::vector<Case> data_cases = {
      {R"({"sequence":1,"event_type":"t","payload":{},"timestamp":2,"previous_hash":"p"})", "missing field `hash`"},
      {R"({"event_type":"t","payload":{},"timestamp":2,"previous_hash":"p"})", "missing field `sequence`"},
      {R"({"sequence":-4,"event_type":"t","payload":{},"timestamp":2,)" + hashes + "}",
       "invalid value: integer `-4`, expected u64"},
      {R"({"sequence":1.5,"event_type":"t","payload":{},"timestamp":2,)" + hashes + "}",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"sequence":1,"sequence":1,"event_type":"t","payload":{},"timestamp":2,)" + hashes + "}",
       "duplicate field `sequence`"},
      {R"({"sequence":1,"event_type":5,"payload":{},"timestamp":2,)" + hashes + "}",
       "invalid type: integer `5`, expected a string"},
      {R"([1,"t",{},2,"p"])", "invalid length 5, expected struct EventData with 6 elements"},
      {R"([1,"t",{},2,"p","h",0])", "invalid length 7, expected 6 elements in sequence"},
      {R"("event")", R"(invalid type: string "event", expected struct EventData)"},
  };
  for (const auto& c : data_cases) expect_refused<EventData>(c.text, c.message);
  // The nested event is not looked at until the outer length fits: [[],1] is refused for its outer
  // length 2, although the inner array is also too short, and only [[],1,1] gets as far as
  // reporting the inner length 0.
  const std::vector<Case> versioned_cases = {
      {R"({"version":1,"timestamp":1})", "missing field `event`"},
      {R"([[],1])", "invalid length 2, expected struct EventVersionedData with 3 elements"},
      {R"([[],1,1])", "invalid length 0, expected struct EventData with 6 elements"},
      {R"([[1,"t",{},2,"p","h"],1,1,1])", "invalid length 4, expected 3 elements in sequence"},
      {"7", "invalid type: integer `7`, expected struct EventVersionedData"},
  };
  for (const auto& c : versioned_cases) expect_refused<EventVersionedData>(c.text, c.message);
  // The value tree reader refuses the same four elements with its own ending, "expected fewer
  // elements in array".
  auto long_tree = from_tree<EventVersionedData>(R"([[1,"t",{},2,"p","h"],1,1,1])");
  ASSERT_FALSE(long_tree.has_value());
  EXPECT_EQ(long_tree.error().message(), "invalid length 4, expected fewer elements in array");
  // Both fields are optional, yet the array form must give both places: [] is refused here while
  // {} is read as the empty record.
  const std::vector<Case> item_cases = {
      {"[]", "invalid length 0, expected struct EventBatchAppendItemResult with 2 elements"},
      {"[5]", "invalid length 1, expected struct EventBatchAppendItemResult with 2 elements"},
      {R"({"sequence":1,"sequence":2})", "duplicate field `sequence`"},
      {"true", "invalid type: boolean `true`, expected struct EventBatchAppendItemResult"},
  };
  for (const auto& c : item_cases) expect_refused<EventBatchAppendItemResult>(c.text, c.message);
  // The alias counts as the field itself, so valid together with is_valid is a duplicate and is
  // reported under the name valid. When valid and length are both missing, as in {}, the one
  // declared first is named.
  const std::vector<Case> verification_cases = {
      {R"({"valid":true,"is_valid":true,"length":0})", "duplicate field `valid`"},
      {R"({"length":0})", "missing field `valid`"},
      {"{}", "missing field `valid`"},
      {R"({"valid":true})", "missing field `length`"},
      {R"({"valid":null,"length":0})", "invalid type: null, expected a boolean"},
      {R"({"valid":true,"length":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"valid":true,"length":0,"first_invalid":"1"})", R"(invalid type: string "1", expected u64)"},
      {R"({"valid":true,"length":0,"error":3})", "invalid type: integer `3`, expected a string"},
      {"[true,3]", "invalid length 2, expected struct EventChainVerification with 4 elements"},
      {"[true,3,null,null,1]", "invalid length 5, expected 4 elements in sequence"},
      {"[null,3,null,null]", "invalid type: null, expected a boolean"},
      {"null", "invalid type: null, expected struct EventChainVerification"},
  };
  for (const auto& c : verification_cases) expect_refused<EventChainVerification>(c.text, c.message);
  // valid and is_valid are different keys, so a value tree holds both and the clash is still found
  // on this route.
  auto duplicate_in_tree = from_tree<EventChainVerification>(R"({"valid":true,"is_valid":true,"length":0})");
  ASSERT_FALSE(duplicate_in_tree.has_value());
  EXPECT_EQ(duplicate_in_tree.error().message(), "duplicate field `valid`");
  auto long_verification = from_tree<EventChainVerification>("[true,3,null,null,1]");
  ASSERT_FALSE(long_verification.has_value());
  EXPECT_EQ(long_verification.error().message(), "invalid length 5, expected fewer elements in array");
}

}  // namespace
}  // namespace morvex::executor::types::event
