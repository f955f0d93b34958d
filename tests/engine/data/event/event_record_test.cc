/*
 * Checks the stored form of an event and of a log's metadata, each a version byte 0x01 followed by
 * compact JSON with its members in a fixed order. Encoded rows are compared with literal text and
 * with nlohmann's ordered dump; the decoders are given encoded rows, edited copies and hand-built
 * texts, and must return the same value or an exact refusal. Events are built with a real hash, so
 * that edited copies can be told from good ones. Several metadata tests depend on the order of
 * their calls, because an encoding may leave text or a value behind for the next call.
 */
#include "engine/data/event/event_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/data/event/event_hash.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::event {
namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

using test::expect_error;

EventRecordEnvelope hashed_event(uint64_t sequence, std::string type, json payload, uint64_t timestamp,
                                 EventHash previous = {}) {
  auto event_type = EventType::create(std::move(type)).value();
  auto event_payload = EventPayload::create(std::move(payload)).value();
  // Computed while the type and payload are still whole; the next line moves both into the
  // envelope.
  auto hash = compute_event_hash(sequence, event_type, event_payload, timestamp, previous).value();
  return EventRecordEnvelope{sequence, std::move(event_type), std::move(event_payload), timestamp, previous, hash};
}

// Drops the version byte. The bytes must not be empty, or begin() + 1 would pass the end.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin() + 1, bytes.end()); }
// The reverse of text_of: puts the version byte before any text, well formed or not, so a case can
// reach the JSON reader.
Bytes stored(std::string_view text) {
  // Sized first: g++ 12 sees the insert's reallocation write past a one-byte
  // vector that it has not grown yet.
  Bytes out(1 + text.size());
  out[0] = 0x01;
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}
// Writes the hash as the rows do, in decimal numbers: a first byte of 255 and zeros after it give
// [255,0,0 and so on.
std::string hash_array(const EventHash& hash) {
  std::string out = "[";
  for (size_t i = 0; i < hash.size(); ++i) out += (i ? "," : "") + std::to_string(hash[i]);
  return out + "]";
}
// Changes the first match only. A missing match is reported as a failure, so a case cannot go on
// unnoticed with an unedited text.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The payload is given as b, a and stored as a, b, while the record's own members keep their
// declared order.
TEST(EventRecordTest, EncodesMembersInDeclaredOrderAndRoundTrips) {
  EventHash previous{};
  previous[0] = 255;
  auto event = hashed_event(3, "order", json{{"b", 1}, {"a", "x"}}, 1'000'000, previous);
  ASSERT_OK_AND_ASSIGN(Bytes bytes, encode_event_record(event));
  ASSERT_EQ(bytes.front(), 0x01);
  EXPECT_EQ(text_of(bytes), R"({"sequence":3,"event_type":"order","payload":{"a":"x","b":1},"timestamp":1000000,)"
                            R"("previous_hash":)" + hash_array(previous) + R"(,"hash":)" + hash_array(event.hash) + "}");
  // The sequence from the row key is passed in as well, because the decoder compares it with the
  // stored one.
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_event_record(3, bytes));
  EXPECT_EQ(decoded, event);
}

nlohmann::ordered_json general_writers_hash(const EventHash& hash) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (uint8_t byte : hash) array.push_back(byte);
  return array;
}

// nlohmann's own compact dump of the metadata row's members in their order.
std::string general_writers_metadata(const EventLogMetadata& metadata) {
  // ordered_json keeps the order of insertion, where plain json would sort the members by name.
  nlohmann::ordered_json want;
  want["next_sequence"] = metadata.next_sequence;
  want["head_hash"] = general_writers_hash(metadata.head_hash);
  want["hash_version"] = metadata.hash_version;
  // Set before the loop, so that a log without summaries still gets an empty object; otherwise the
  // member would be missing from the reference.
  want["summaries"] = nlohmann::ordered_json::object();
  for (const auto& [type, summary] : metadata.summaries) {
    want["summaries"][type] = {{"count", summary.count},
                               {"first_sequence", summary.first_sequence},
                               {"last_sequence", summary.last_sequence},
                               {"first_timestamp", summary.first_timestamp},
                               {"last_timestamp", summary.last_timestamp}};
  }
  return want.dump();
}

// Both rows are written member by member without a general writer; nlohmann's
// own compact dump of the same members in the same order is the reference,
// for type texts that need escaping (up to the longest type, all escapes)
// and hash bytes of one to three digits.
TEST(EventRecordTest, EncodedRowsEqualAGeneralWritersText) {
  const std::string types[] = {"plain", "quote\"d", "back\\slash", "tab\tnew\nline", "\x01\x1f\x7f",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91", "/slash",
                               // Escaped six times longer than itself: past what either row sizes for.
                               std::string(EventType::kMaxBytes, '\x01')};
  EventHash previous{};
  // Gives 7, 15, 23 and so on up to 31 * 8 + 7 = 255, which covers hash bytes of one, two and
  // three digits.
  for (size_t i = 0; i < previous.size(); ++i) previous[i] = static_cast<uint8_t>(i * 8 + 7);
  EventLogMetadata metadata;
  uint64_t sequence = 0;
  for (const std::string& type : types) {
    SCOPED_TRACE(type);
    const json payload = {{"z", {1, 2.5, "x\"y"}}, {"a", nullptr}, {"m", {{"k", true}}}};
    auto event = hashed_event(sequence, type, payload, 1'700'000'000'000'000 + sequence, previous);
    nlohmann::ordered_json want;
    want["sequence"] = event.sequence;
    want["event_type"] = type;
    // The plain json value holds its keys sorted, so the copy in the ordered reference reads a, m,
    // z as the stored payload does.
    want["payload"] = payload;
    want["timestamp"] = event.timestamp;
    want["previous_hash"] = general_writers_hash(event.previous_hash);
    want["hash"] = general_writers_hash(event.hash);
    ASSERT_OK_AND_ASSIGN(Bytes bytes, encode_event_record(event));
    ASSERT_EQ(bytes.front(), 0x01);
    EXPECT_EQ(text_of(bytes), want.dump());
    ASSERT_OK_AND_ASSIGN(auto decoded, decode_event_record(sequence, bytes));
    EXPECT_EQ(decoded, event);
    // Collects every type in one metadata value, so the row checked after the loop holds plain and
    // escaped names side by side.
    metadata.push(event);
    previous = event.hash;
    ++sequence;
  }
  ASSERT_OK_AND_ASSIGN(Bytes bytes, encode_event_metadata(metadata));
  EXPECT_EQ(text_of(bytes), general_writers_metadata(metadata));
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_event_metadata(bytes));
  EXPECT_EQ(decoded, metadata);
}

// The reader takes more forms than the writer gives: members by position in an array, a member it
// does not know, and white space after the end. Each must still decode to the same event.
TEST(EventRecordTest, ReaderAcceptsArrayFormExtraMembersAndTrailingWhitespace) {
  auto event = hashed_event(0, "t", json{{"k", 1}}, 5);
  const std::string array_form = "[0,\"t\",{\"k\":1},5," + hash_array(event.previous_hash) + "," +
                                 hash_array(event.hash) + "]";
  std::string object_form = text_of(encode_event_record(event).value());
  // The unknown member comes first and holds nested values, so a whole value has to be skipped
  // before sequence is met.
  const std::string extra = replace(object_form, "{\"sequence\"", "{\"later\":[1,{}],\"sequence\"");
  for (const std::string& text : {array_form, extra, object_form + " \n"}) {
    SCOPED_TRACE(text);
    ASSERT_OK_AND_ASSIGN(auto decoded, decode_event_record(0, stored(text)));
    EXPECT_EQ(decoded, event);
  }
}

// Apart from the empty row and the bare 7, each case changes one thing in a good row or its key.
// The blank type and the array payload no longer fit the hash either, yet they get the limits
// message, which shows that the limits are checked before the hash.
TEST(EventRecordTest, DecodeRefusalsInOrder) {
  constexpr std::string_view kCode = "data_loss.engine.event_record";
  auto event = hashed_event(1, "t", json{{"k", "abc"}}, 5);
  const std::string good = text_of(encode_event_record(event).value());
  Bytes wrong_version = stored(good);
  wrong_version[0] = 0x02;
  struct Case {
    Bytes bytes;
    // The sequence from the row key; passing 2 for a row that stores 1 gives the mismatch.
    uint64_t sequence;
    std::string message;
  };
  // Columns in the messages count from one and leave out the version byte: an x after a text of n
  // bytes stands at column n + 1.
  const Case cases[] = {
      {{}, 1, "stored event record has an unknown format version"},
      {wrong_version, 1, "stored event record has an unknown format version"},
      {stored(good), 2, "stored event sequence does not match its row key"},
      {stored(replace(good, ",\"previous_hash\":" + hash_array(event.previous_hash), "")), 1,
       "stored event record cannot be decoded: missing field `previous_hash`"},
      {stored(replace(good, "{\"sequence\":1", "{\"sequence\":1,\"sequence\":1")), 1,
       "stored event record cannot be decoded: duplicate field `sequence`"},
      {stored("7"), 1, "stored event record cannot be decoded: invalid type: integer `7`, expected struct StoredEventRecord"},
      {stored(replace(good, "\"hash\":[", "\"hash\":[1,")), 1,
       "stored event record cannot be decoded: invalid length 33, expected an array of length 32"},
      {stored(good + "x"), 1, "stored event record cannot be decoded: trailing characters at line 1 column " +
                                  std::to_string(good.size() + 1)},
      {stored(replace(good, "\"event_type\":\"t\"", "\"event_type\":\"  \"")), 1,
       "stored event type violates engine limits"},
      {stored(replace(good, "\"payload\":{\"k\":\"abc\"}", "\"payload\":[]")), 1,
       "stored event payload violates engine limits"},
      // One payload byte changed, still valid JSON: only the hash can tell.
      {stored(replace(good, "\"abc\"", "\"abd\"")), 1, "stored event hash does not match its content"},
      {stored(replace(good, "\"timestamp\":5", "\"timestamp\":6")), 1, "stored event hash does not match its content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error(decode_event_record(c.sequence, c.bytes), kCode, c.message);
  }
}

// Type a has sequences 0 and 1, type B has sequence 2 with a timestamp that goes back from 20 to
// 15. The events are not chained to each other, as each has the zero previous hash, but push still
// counts all three.
EventLogMetadata sample_metadata() {
  EventLogMetadata metadata;
  metadata.push(hashed_event(0, "a", json::object(), 10));
  metadata.push(hashed_event(1, "a", json::object(), 20));
  metadata.push(hashed_event(2, "B", json::object(), 15));
  return metadata;
}

// B was pushed last but is written first, because the byte 0x42 sorts before 0x61 for a. The two
// events of type a merge into count 2, sequences 0 to 1 and timestamps 10 to 20.
TEST(EventMetadataTest, EncodesSummariesInTypeByteOrderAndRoundTrips) {
  EventLogMetadata metadata = sample_metadata();
  ASSERT_OK_AND_ASSIGN(Bytes bytes, encode_event_metadata(metadata));
  EXPECT_EQ(text_of(bytes), R"({"next_sequence":3,"head_hash":)" + hash_array(metadata.head_hash) +
                                R"(,"hash_version":1,"summaries":{"B":{"count":1,"first_sequence":2,"last_sequence":2,)"
                                R"("first_timestamp":15,"last_timestamp":15},"a":{"count":2,"first_sequence":0,)"
                                R"("last_sequence":1,"first_timestamp":10,"last_timestamp":20}}})");
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_event_metadata(bytes));
  EXPECT_EQ(decoded, metadata);
  // Metadata with no events must pass the decoder's own checks and come back equal to the default
  // value.
  ASSERT_OK_AND_ASSIGN(auto empty, decode_event_metadata(encode_event_metadata(EventLogMetadata{}).value()));
  EXPECT_EQ(empty, EventLogMetadata{});
}

// Encodings lend each other the text of summaries that did not change; two
// logs appended in turn, types coming and going, a summary changed in place
// to another count, a type whose text needs escaping, and the empty
// metadata: each encoding must still be the general writer's text.
TEST(EventMetadataTest, EncodingsInTurnEachGiveTheGeneralWritersText) {
  const std::string types[] = {"order_paid", "order_placed", "a", "q\"uote", "order_shipped", "z"};
  // The fixed seed makes every run take the same steps, so a failing step number can be
  // reproduced.
  std::mt19937_64 rng(31);
  // With two logs picked at random, an encoding often follows one of the other log, whose
  // summaries of the same types hold other numbers.
  EventLogMetadata logs[2];
  for (int step = 0; step < 400; ++step) {
    EventLogMetadata& log = logs[rng() % 2];
    const std::string& type = types[rng() % std::size(types)];
    const uint64_t timestamp = 1'700'000'000'000'000 + static_cast<uint64_t>(step) * 997;
    // Draws 3 to 7 append an event. A draw of 2 clears the log only at every fiftieth step, and
    // otherwise the log is encoded again unchanged.
    switch (rng() % 8) {
      case 0: log.summaries.erase(type); break;
      case 1:
        // Raises a count with no event behind it, so sequences and timestamps stay the same while
        // the count alone differs.
        if (!log.summaries.empty()) log.summaries.begin()->second.count += 1;
        break;
      case 2:
        if (step % 50 == 0) log = EventLogMetadata{};
        break;
      default: log.push(hashed_event(log.next_sequence, type, json::object(), timestamp));
    }
    SCOPED_TRACE(step);
    ASSERT_OK_AND_ASSIGN(Bytes bytes, encode_event_metadata(log));
    ASSERT_EQ(bytes.front(), 0x01);
    ASSERT_EQ(text_of(bytes), general_writers_metadata(log));
  }
}

// A summary that only moved on (its first sequence and timestamp kept) is
// written from the last encoding's text of it, found by the lengths of that
// summary's own numbers: every number at each side of a change in its digit
// count, before and after, beside a type whose text is escaped and a type
// that moves too, must still give the general writer's text.
TEST(EventMetadataTest, SummariesThatMoveOnGiveTheGeneralWritersText) {
  // The values stand on both sides of a change in length, such as 9 and 10 or 99 and 100, up to
  // the twenty digits of UINT64_MAX.
  const uint64_t edges[] = {0, 9, 10, 99, 100, 999'999'999, 1'000'000'000, UINT64_MAX - 1, UINT64_MAX};
  // The second name has a quote, a backslash and a line break, so its written form is three bytes
  // longer than the name itself.
  for (const std::string type : {"order_paid", "q\"uo\\te\n"}) {
    for (const uint64_t first : edges) {
      for (const uint64_t before : edges) {
        SCOPED_TRACE(type + " " + std::to_string(first) + " " + std::to_string(before));
        EventLogMetadata log;
        // The same in every round, so only the summaries differ from one encoding to the next.
        log.next_sequence = UINT64_MAX;
        // The fields are count, first and last sequence, first and last timestamp. Some mixes
        // break the metadata rules, such as a last sequence of 0 with a first of 10; that does no
        // harm here, because encoding does not check them and nothing is decoded.
        log.summaries["a"] = EventTypeSummary{before, first, before, first, before};
        log.summaries[type] = EventTypeSummary{before, first, before, first, before};
        log.summaries["z"] = EventTypeSummary{first, before, first, before, first};
        ASSERT_OK_AND_ASSIGN(Bytes was, encode_event_metadata(log));
        ASSERT_EQ(text_of(was), general_writers_metadata(log));
        // Each round goes from log to moved and back, so the numbers get shorter as well as
        // longer.
        for (const uint64_t after : edges) {
          SCOPED_TRACE(after);
          EventLogMetadata moved = log;
          // Keeps both first values. With first 9, before 99 and after 100, the count and both
          // last values grow from two digits to three while the first ones stay at one digit.
          moved.summaries[type] = EventTypeSummary{after, first, after, first, after};
          // Only even values of after touch z, so the summary behind the moving one is tried both
          // with a new count and left alone.
          if (after % 2 == 0) moved.summaries["z"].count = after;
          ASSERT_OK_AND_ASSIGN(Bytes bytes, encode_event_metadata(moved));
          ASSERT_EQ(text_of(bytes), general_writers_metadata(moved));
          // The next encoding starts from the one just checked.
          ASSERT_OK_AND_ASSIGN(Bytes again, encode_event_metadata(log));
          ASSERT_EQ(text_of(again), general_writers_metadata(log));
        }
      }
    }
  }
}

// Tells two kinds of refusal apart: a text that cannot be read into the members names what was
// wrong with it, while readable metadata that breaks a rule gets the one invariants message.
TEST(EventMetadataTest, DecodeRefusalsAndTheLaterRepeatedTypeWins) {
  constexpr std::string_view kCode = "data_loss.engine.event_metadata";
  const std::string zero = hash_array(EventHash{});
  // Takes its parts as raw text, so a case can hold a number or a shape that the typed metadata
  // cannot, such as 256 for hash_version.
  auto meta = [&](std::string_view next, std::string_view version, std::string_view summaries) {
    return stored(std::string(R"({"next_sequence":)") + std::string(next) + R"(,"head_hash":)" + zero +
                  R"(,"hash_version":)" + std::string(version) + R"(,"summaries":)" + std::string(summaries) + "}");
  };
  auto summary = [](int count, int first_seq, int last_seq, int first_ts, int last_ts) {
    return "{\"count\":" + std::to_string(count) + ",\"first_sequence\":" + std::to_string(first_seq) +
           ",\"last_sequence\":" + std::to_string(last_seq) + ",\"first_timestamp\":" + std::to_string(first_ts) +
           ",\"last_timestamp\":" + std::to_string(last_ts) + "}";
  };
  struct Case {
    Bytes bytes;
    std::string message;
  };
  const std::string invariants = "stored event metadata violates engine invariants";
  // The rules shown are a hash version of 1, a count above 0, first values not past the last ones,
  // and a last sequence below next_sequence. Version 2 fits a u8 and fails only these rules, while
  // 256 is refused earlier, when the number is read.
  const Case cases[] = {
      {{}, "stored event metadata has an unknown format version"},
      {Bytes{0x00, '{', '}'}, "stored event metadata has an unknown format version"},
      {meta("1", "2", "{}"), invariants},
      {meta("1", "256", "{}"), "stored event metadata cannot be decoded: invalid value: integer `256`, expected u8"},
      {meta("1", "1", "[]"), "stored event metadata cannot be decoded: invalid type: sequence, expected a map"},
      {meta("1", "1", "{\"a\":" + summary(0, 0, 0, 1, 1) + "}"), invariants},
      {meta("1", "1", "{\"a\":" + summary(1, 1, 0, 1, 1) + "}"), invariants},
      {meta("1", "1", "{\"a\":" + summary(1, 0, 0, 2, 1) + "}"), invariants},
      {meta("1", "1", "{\"a\":" + summary(1, 1, 1, 1, 1) + "}"), invariants},  // last_sequence = next_sequence
      {meta("1", "1", "{\"a\":7}"),
       "stored event metadata cannot be decoded: invalid type: integer `7`, expected struct EventTypeSummary"},
      {stored(R"({"next_sequence":0,"head_hash":)" + zero + R"(,"hash_version":1})"),
       "stored event metadata cannot be decoded: missing field `summaries`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error(decode_event_metadata(c.bytes), kCode, c.message);
  }
  // The first entry has count 0 and would be refused by itself. The later one replaces it before
  // the rules are checked, and its last sequence 4 is just below next_sequence 5.
  ASSERT_OK_AND_ASSIGN(auto later,
                       decode_event_metadata(meta("5", "1", "{\"a\":" + summary(0, 0, 0, 1, 1) + ",\"a\":" +
                                                                summary(2, 1, 4, 3, 9) + "}")));
  EXPECT_EQ(later.summaries.at("a"), (EventTypeSummary{2, 1, 4, 3, 9}));
}

// Appends decode the metadata they just encoded from memory; that shortcut
// must answer only for the very bytes it saw and never for refused metadata.
TEST(EventMetadataTest, JustEncodedMetadataDecodesOnlyFromItsOwnBytes) {
  constexpr std::string_view kCode = "data_loss.engine.event_metadata";
  EventLogMetadata metadata = sample_metadata();
  ASSERT_OK_AND_ASSIGN(Bytes bytes, encode_event_metadata(metadata));
  // One digit differs and the length stays the same, so comparing lengths would not be enough to
  // notice the change.
  Bytes changed = stored(replace(text_of(bytes), "\"hash_version\":1", "\"hash_version\":2"));
  expect_error(decode_event_metadata(changed), kCode, "stored event metadata violates engine invariants");
  // Everything but the closing brace: a match on the beginning of the remembered bytes must not
  // count as a match.
  Bytes shorter(bytes.begin(), bytes.end() - 1);
  EXPECT_FALSE(decode_event_metadata(shorter).has_value());
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_event_metadata(bytes));
  EXPECT_EQ(decoded, metadata);

  EventLogMetadata broken = metadata;
  // Encoding accepts this version, so the refusal has to come from decoding, even though these are
  // the bytes encoded last.
  broken.hash_version = 2;
  ASSERT_OK_AND_ASSIGN(Bytes broken_bytes, encode_event_metadata(broken));
  expect_error(decode_event_metadata(broken_bytes), kCode, "stored event metadata violates engine invariants");
  // These bytes are no longer the latest encoding, and they must still give their own value and
  // not that of broken.
  ASSERT_OK_AND_ASSIGN(auto again, decode_event_metadata(bytes));
  EXPECT_EQ(again, metadata);
}

}  // namespace
}  // namespace morvex::engine::data::event
