/*
 * Checks the value types an event goes through before it is stored: the type name, the JSON
 * payload, the unvalidated batch entry that pairs them, and the log metadata that grows as records
 * are pushed. The create and validate calls return results, so refusals are pinned down to the
 * exact code and message. The tests run in memory and share no state. The envelope helper builds
 * the records that the metadata test pushes.
 */
#include "engine/data/event/event_types.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::event {
namespace {

using nlohmann::json;

using test::expect_error;

TEST(EventTypeTest, RulesApplyInOrderToTheUntrimmedText) {
  constexpr std::string_view kCode = "invalid_argument.engine.event_type";
  struct Case {
    std::string text;
    std::string_view message;  // empty: accepted
  };
  // The character takes two bytes in UTF-8, so 129 copies are 129 characters but 258 bytes. Their
  // refusal shows that the limit of 256 counts bytes.
  std::string two_byte_129;
  for (int i = 0; i < 129; ++i) two_byte_129 += "\xC3\xA9";
  // The explicit length matters where a zero byte is embedded: built from the bare literal, "a\0b"
  // would end after "a" and be accepted. Among the control bytes listed here, only that zero byte
  // is refused.
  const Case cases[] = {
      {"", "event type must not be empty"},
      {std::string(300, ' '), "event type must not be empty"},  // emptiness is checked before length
      {"\t\n\u2003", "event type must not be empty"},
      {" ", "event type must not be empty"},  // the one ASCII byte above the controls that is blank
      {"!order_placed~", ""},                // the graphic ASCII bounds
      {std::string(256, '~'), ""},
      {std::string(256, 'a'), ""},
      {std::string(257, 'a'), "event type exceeds the maximum length"},
      {two_byte_129, "event type exceeds the maximum length"},
      {"  order  ", ""},
      {"with\ttab", ""},
      {std::string("ctl\x01", 4), ""},
      {"\x7f", ""},
      {std::string("a\0b", 3), "event type contains an unsupported control byte"},
      {"bad\xff", "event type is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto type = EventType::create(c.text);
    if (c.message.empty()) {
      ASSERT_OK(type);
      // The whole text must come back, so "  order  " keeps its blanks: being blank is tested, but
      // nothing is trimmed.
      EXPECT_EQ(type->as_str(), c.text);
    } else {
      expect_error(type, kCode, c.message);
    }
  }
}

TEST(EventPayloadTest, OnlyObjectsWithinTheEncodedSizeLimit) {
  for (const json& bad : {json::array(), json("text"), json(5), json(true), json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    expect_error(EventPayload::create(bad), "invalid_argument.engine.event_payload",
                 "event payload must be a JSON object");
  }
  EXPECT_OK(EventPayload::create(json::object()));

  // {"k":"<filler>"} is 8 bytes plus the filler.
  const size_t filler = EventPayload::kMaxEncodedBytes - 8;
  EXPECT_OK(EventPayload::create(json{{"k", std::string(filler, 'x')}}));
  // The limit is inclusive. One filler byte more gives kMaxEncodedBytes + 1, which has an error
  // code of its own.
  expect_error(EventPayload::create(json{{"k", std::string(filler + 1, 'x')}}),
               "invalid_argument.engine.event_payload_too_large", "event payload exceeds the maximum encoded size");
}

TEST(EventPayloadTest, RefusesWhatCouldBeStoredButNeverReadBack) {
  expect_error(EventPayload::create(json{{"s", "\xff"}}), "invalid_argument.engine.event_payload",
               "event payload cannot be encoded: invalid UTF-8 text");
  // The payload sits one level inside the stored record, whose reader stops at 127 levels.
  auto nested = [](int depth) {
    // The innermost empty object counts as a level: nested(1) is {} and nested(3) is
    // {"n":{"n":{}}}.
    json value = json::object();
    for (int i = 1; i < depth; ++i) value = json{{"n", value}};
    return value;
  };
  // 126 levels plus the enclosing record make 127, the last depth the reader takes; 127 would make
  // 128.
  EXPECT_OK(EventPayload::create(nested(126)));
  expect_error(EventPayload::create(nested(127)), "invalid_argument.engine.event_payload",
               "event payload cannot be encoded: recursion limit exceeded");
}

// A command's payload tree is held as it is, never copied per append; the
// rules are those of a payload given by value.
TEST(EventPayloadTest, ASharedValueIsHeldWithoutACopyUnderTheSameRules) {
  auto shared = std::make_shared<const json>(json{{"order", 7}, {"note", "x"}});
  ASSERT_OK_AND_ASSIGN(EventPayload payload, EventPayload::create(shared));
  EXPECT_EQ(payload.shared_value().get(), shared.get());
  EXPECT_EQ(&payload.value(), shared.get());
  // "note" comes before "order" because nlohmann::json keeps object keys sorted, whatever order
  // they were written in.
  EXPECT_EQ(payload.compact_text(), R"({"note":"x","order":7})");
  ASSERT_OK_AND_ASSIGN(EventPayload by_value, EventPayload::create(*shared));
  EXPECT_EQ(payload, by_value);
  // A null pointer is refused with the same error as a value that is not an object, so it must be
  // caught before the tree is read.
  expect_error(EventPayload::create(std::shared_ptr<const json>()), "invalid_argument.engine.event_payload",
               "event payload must be a JSON object");
  expect_error(EventPayload::create(std::make_shared<const json>(json::array())),
               "invalid_argument.engine.event_payload", "event payload must be a JSON object");
  expect_error(EventPayload::create(std::make_shared<const json>(json{{"s", "\xff"}})),
               "invalid_argument.engine.event_payload", "event payload cannot be encoded: invalid UTF-8 text");
}

TEST(EventBatchAppendEntryTest, TypeErrorWinsAndTheEntryStaysUsable) {
  // make accepts anything; the rules are applied only by validate, which reports the type first
  // when both parts are bad.
  auto both_bad = EventBatchAppendEntry::make("", json::array());
  expect_error(both_bad.validate(), "invalid_argument.engine.event_type", "event type must not be empty");
  auto bad_payload = EventBatchAppendEntry::make("t", json(1));
  expect_error(bad_payload.validate(), "invalid_argument.engine.event_payload", "event payload must be a JSON object");
  auto good = EventBatchAppendEntry::make("t", json{{"a", 1}});
  ASSERT_OK_AND_ASSIGN(auto pair, good.validate());
  EXPECT_EQ(pair.first.as_str(), "t");
  EXPECT_EQ(pair.second.value(), (json{{"a", 1}}));
  // validate must leave the entry's fields in place: moving them into the returned pair would
  // empty them here.
  EXPECT_EQ(good.event_type, "t");
  EXPECT_EQ(*good.payload, (json{{"a", 1}}));
}

// The hash is one repeated byte, not a digest of the record, so a test can tell which record
// became the head. The type must be one that EventType::create accepts, since its result is
// unwrapped unchecked.
EventRecordEnvelope envelope(uint64_t sequence, std::string type, uint64_t timestamp, uint8_t hash_byte) {
  EventHash hash{};
  hash.fill(hash_byte);
  return EventRecordEnvelope{.sequence = sequence,
                             .event_type = EventType::create(std::move(type)).value(),
                             .payload = EventPayload::create(json::object()).value(),
                             .timestamp = timestamp,
                             .previous_hash = {},
                             .hash = hash};
}

TEST(EventLogMetadataTest, PushKeepsPerTypeBoundsAndTheFloorSpansAllTypes) {
  EventLogMetadata metadata;
  EXPECT_EQ(metadata.last_timestamp_micros(), std::nullopt);
  metadata.push(envelope(0, "a", 10, 1));
  metadata.push(envelope(1, "a", 20, 2));
  metadata.push(envelope(2, "B", 15, 3));
  EXPECT_EQ(metadata.next_sequence, 3u);
  EXPECT_EQ(metadata.head_hash, envelope(0, "x", 0, 3).hash);
  ASSERT_EQ(metadata.summaries.size(), 2u);
  // Byte order puts "B" (0x42) before "a" (0x61), although "a" was pushed first.
  EXPECT_EQ(metadata.summaries.begin()->first, "B");
  // Two "a" events at sequences 0 and 1 with timestamps 10 and 20 give count 2, sequences 0 to 1
  // and timestamps 10 to 20.
  EXPECT_EQ(metadata.summaries.at("a"), (EventTypeSummary{2, 0, 1, 10, 20}));
  EXPECT_EQ(metadata.summaries.at("B"), (EventTypeSummary{1, 2, 2, 15, 15}));
  // The largest over every type, not the last event's.
  EXPECT_EQ(metadata.last_timestamp_micros(), 20u);

  // The jump from 2 shows that next_sequence follows the pushed event's sequence and is not a
  // count of pushes. Adding one to UINT64_MAX would wrap to 0.
  metadata.push(envelope(UINT64_MAX, "a", 30, 4));
  EXPECT_EQ(metadata.next_sequence, UINT64_MAX);  // saturates
}

}  // namespace
}  // namespace morvex::engine::data::event
