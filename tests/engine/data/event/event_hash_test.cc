#include "engine/data/event/event_hash.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/data/event/event_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::event {
namespace {

using nlohmann::json;
using testing::framed_event;
using testing::hex;
using testing::sha256;

TEST(EventHashTest, WorkedFramingByteForByte) {
  auto type = EventType::create("order").value();
  // Given b before a; the framed text holds them sorted.
  json payload_value = json::object();
  payload_value["b"] = 1;
  payload_value["a"] = "x";
  auto payload = EventPayload::create(payload_value).value();
  const EventHash zero{};

  ASSERT_OK_AND_ASSIGN(std::string input, event_hash_input(1, type, payload, 1'000'000, zero));
  const std::string expected = std::string("\x01\0\0\0\0\0\0\0", 8) + std::string("\x05\0\0\0", 4) + "order" +
                               std::string("\x40\x42\x0f\0\0\0\0\0", 8) + std::string("\x0f\0\0\0", 4) +
                               R"({"a":"x","b":1})" + std::string(32, '\0');
  EXPECT_EQ(input.size(), 76u);
  EXPECT_EQ(input, expected);

  ASSERT_OK_AND_ASSIGN(EventHash hash, compute_event_hash(1, type, payload, 1'000'000, zero));
  // Pinned once with Python's hashlib over the same 76 bytes.
  EXPECT_EQ(hex(hash), "50b65530ae0853c722019a8cd10f19a06aa3256b105d41bbfe1dfcb0619abcdb");
  EXPECT_EQ(hash, sha256(expected));
}

TEST(EventHashTest, EveryFramedPartChangesTheHash) {
  EventHash previous{};
  previous[31] = 7;
  const std::string escapes = std::string("q\"b\\\b\t\n\f\r\x01\x1f", 11) + "\xC3\xA9";
  json nested = {{"z", {{"y", 1.5}, {"x", -3}}}, {"a", {1, nullptr, true, escapes}}, {"m", UINT64_MAX}};
  auto type = EventType::create(" spaced type\t").value();
  auto payload = EventPayload::create(nested).value();
  const std::string text =
      R"({"a":[1,null,true,"q\"b\\\b\t\n\f\r\u0001\u001f)" "\xC3\xA9" R"("],"m":18446744073709551615,"z":{"x":-3,"y":1.5}})";
  ASSERT_OK_AND_ASSIGN(EventHash hash, compute_event_hash(42, type, payload, 123456789, previous));
  EXPECT_EQ(hash, sha256(framed_event(42, " spaced type\t", 123456789, text, previous)));

  ASSERT_OK_AND_ASSIGN(EventHash other_sequence, compute_event_hash(43, type, payload, 123456789, previous));
  ASSERT_OK_AND_ASSIGN(EventHash other_time, compute_event_hash(42, type, payload, 123456790, previous));
  ASSERT_OK_AND_ASSIGN(EventHash other_previous, compute_event_hash(42, type, payload, 123456789, EventHash{}));
  EXPECT_NE(hash, other_sequence);
  EXPECT_NE(hash, other_time);
  EXPECT_NE(hash, other_previous);
}

// The hash is the digest of the framed bytes whether the event is hashed from
// one buffer or in parts (a large payload); sizes on both sides of the
// point between the two, types up to the longest, and small events right
// after large ones, so that nothing of an earlier event is hashed again.
TEST(EventHashTest, EveryPayloadSizeHashesItsFramedBytes) {
  const size_t sizes[] = {2, 9, 200, 4095, 4096, 4097, 9000, 8, 70000, 64};
  const std::string types[] = {"e", std::string(256, 't'), "tab\ttype"};
  EventHash previous{};
  uint64_t sequence = 0;
  for (const size_t size : sizes) {
    for (const std::string& type_text : types) {
      SCOPED_TRACE(::testing::Message() << "payload bytes " << size << ", type bytes " << type_text.size());
      // {"s":"xx..."} is 8 bytes besides its run of x; {} is 2.
      json value = json::object();
      if (size >= 8) value["s"] = std::string(size - 8, 'x');
      auto payload = EventPayload::create(value).value();
      auto type = EventType::create(type_text).value();
      const std::string& text = payload.compact_text();
      ASSERT_EQ(text.size(), size);
      const uint64_t timestamp = 1'700'000'000'000'000 + sequence * 7;
      ASSERT_OK_AND_ASSIGN(EventHash hash, compute_event_hash(sequence, type, payload, timestamp, previous));
      EXPECT_EQ(hash, sha256(framed_event(sequence, type_text, timestamp, text, previous)));
      ASSERT_OK_AND_ASSIGN(std::string input, event_hash_input(sequence, type, payload, timestamp, previous));
      EXPECT_EQ(hash, sha256(input));
      previous = hash;
      ++sequence;
    }
  }
}

}  // namespace
}  // namespace morvex::engine::data::event
