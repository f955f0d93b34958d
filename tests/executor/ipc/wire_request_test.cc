/*
 * Checks the frames that travel between client and server: requests, subscriptions and responses.
 * Each is read from an object or from an array whose elements follow declaration order, and the
 * command or payload inside is carried on as its exact source text. A cheap sniff tells a
 * subscription from a request before either full reader runs. The refusal messages are compared
 * word for word, so the wording and counts are part of what these tests hold fixed.
 */
#include "executor/ipc/wire_request.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/result_matchers.h"

namespace morvex::executor::ipc {
namespace {

TEST(WireRequestRecord, ReadsBothFormsAndKeepsTheCommandTextExactly) {
  // The key's value is 2^64, one more than an unsigned 64-bit integer can hold, so it survives
  // just because the command is copied as text and not converted. The spaces around the command
  // are dropped while those inside stay, and the unknown member `extra` is skipped.
  ASSERT_OK_AND_ASSIGN(
      WireRequest full,
      read_wire_request(R"({"extra":1,"command": {"type":"kv_get", "key":18446744073709551616} ,"id":7,"deadline_ms":50,"branch":"b","space":"s"})"));
  EXPECT_EQ(full.command, R"({"type":"kv_get", "key":18446744073709551616})");
  EXPECT_EQ(full.id, 7u);
  EXPECT_EQ(full.deadline_ms, 50u);
  EXPECT_EQ(full.branch, "b");
  EXPECT_EQ(full.space, "s");

  // The array order is id, deadline_ms, branch, space, command, and null in an optional place
  // reads as absent.
  ASSERT_OK_AND_ASSIGN(WireRequest array, read_wire_request(R"([null,null,null,null,{"type":"ping"}])"));
  EXPECT_FALSE(array.id.has_value());
  EXPECT_EQ(array.command, R"({"type":"ping"})");
}

TEST(WireRequestRecord, RefusalsCarryTheReaderTexts) {
  struct Case {
    const char* payload;
    const char* message;
  };
  // The array [1] is reported with length 4 although it has one element: 4 is the zero-based
  // position of `command`, the element that may not be left out.
  const Case cases[] = {
      {R"({"id":1})", "missing field `command`"},
      {R"({"id":1,"id":2,"command":{}})", "duplicate field `id`"},
      {R"([1])", "invalid length 4, expected struct WireRequest with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct WireRequest"},
  };
  for (const auto& c : cases) {
    auto request = read_wire_request(c.payload);
    ASSERT_FALSE(request.has_value()) << c.payload;
    EXPECT_EQ(request.error().message(), c.message) << c.payload;
  }
  // Just the start of the message is compared, so the test does not depend on what follows it.
  auto trailing = read_wire_request(R"({"command":{}} x)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().message().starts_with("trailing characters")) << trailing.error().message();
}

// The envelope is read at its top level only: members it skips and the
// command it carries on are passed over, whatever they hold, and its refusals
// keep their words and counts.
TEST(WireRequestRecord, OnlyTheTopLevelIsReadWhateverTheMembersHold) {
  std::string held = "[";
  // Builds a valid array of 100,000 small nested objects. The first is added without a comma.
  for (int i = 0; i < 100'000; ++i) held += i == 0 ? "{\"a\":[1]}" : ",{\"a\":[1]}";
  held += "]";
  const std::string command = R"({"type":"kv_get","key":"YQ==","x":)" + held + "}";
  ASSERT_OK_AND_ASSIGN(WireRequest request,
                       read_wire_request(R"({"skipped":)" + held + R"(,"id":3,"command":)" + command + "}"));
  EXPECT_EQ(request.command, command);
  EXPECT_EQ(request.id, 3u);
  ASSERT_OK_AND_ASSIGN(WireRequest positional, read_wire_request("[1,null,null,null," + command + "]"));
  EXPECT_EQ(positional.command, command);
  // The 7 counts the five expected elements plus two more, so surplus elements are counted to the
  // end and not refused at the first. A second `command` is refused as a duplicate whatever its
  // value is.
  const std::pair<std::string, std::string> refused[] = {
      {"[1,null,null,null," + command + ",1," + held + "]", "invalid length 7, expected 5 elements in sequence"},
      {R"({"id":)" + held + R"(,"command":{}})", "invalid type: sequence, expected u64"},
      {R"({"branch":{"a":)" + held + R"(},"command":{}})", "invalid type: map, expected a string"},
      {R"({"command":{},"command":)" + held + "}", "duplicate field `command`"},
  };
  for (const auto& [payload, message] : refused) {
    auto read = read_wire_request(payload);
    ASSERT_FALSE(read.has_value()) << message;
    EXPECT_EQ(read.error().message(), message);
  }
  // None of these depends on the bulk: a command is no subscription whatever it holds, a second
  // array element rules one out, and a large `subscribe` value is still recognised.
  EXPECT_FALSE(frame_is_subscribe(R"({"command":)" + command + "}"));
  EXPECT_FALSE(frame_is_subscribe("[{}," + held + "]"));
  EXPECT_TRUE(frame_is_subscribe(R"({"subscribe":)" + held + "}"));
}

TEST(WireRequestRecord, OwnedRequestWritesDeclarationOrderLeavingAbsentKeysOut) {
  const WireRequestOwned bare{.id = std::nullopt,
                              .deadline_ms = std::nullopt,
                              .branch = std::nullopt,
                              .space = std::nullopt,
                              .command = R"({"type":"ping"})"};
  // Absent fields leave no key behind; they are not written as null.
  EXPECT_EQ(bare.to_text(), R"({"command":{"type":"ping"}})");
  const WireRequestOwned full{7, 50, "b", "s", R"({"type":"ping"})"};
  EXPECT_EQ(full.to_text(), R"({"id":7,"deadline_ms":50,"branch":"b","space":"s","command":{"type":"ping"}})");
  // Reading the written text back shows that the writer and the reader agree on the field names.
  ASSERT_OK_AND_ASSIGN(WireRequest back, read_wire_request(full.to_text()));
  EXPECT_EQ(back.command, full.command);
}

TEST(WireRequestRecord, SubscriptionsAndTheirSniff) {
  // A null `subscribe` counts as absent, while an empty object is a subscription.
  EXPECT_FALSE(frame_is_subscribe(R"({"subscribe":null})"));
  EXPECT_FALSE(frame_is_subscribe(R"({"command":{}})"));
  EXPECT_FALSE(frame_is_subscribe(R"([])"));
  EXPECT_TRUE(frame_is_subscribe(R"({"subscribe":{}})"));
  EXPECT_TRUE(frame_is_subscribe(R"([{}])"));
  ASSERT_OK_AND_ASSIGN(SubscribeFrame frame, read_subscribe_frame(R"({"id":3,"subscribe":{}})"));
  EXPECT_EQ(frame.id, 3u);
  EXPECT_TRUE(frame.subscribe.events.empty());
  // The nested arrays are, from the outside in, the frame (id, then subscribe), the subscription
  // with its one field, and the list of events.
  ASSERT_OK_AND_ASSIGN(SubscribeFrame events, read_subscribe_frame(R"([4,[["version","x"]]])"));
  EXPECT_EQ(events.subscribe.events, (std::vector<std::string>{"version", "x"}));
  // Unlike a request, which skips unknown members, a subscription frame refuses them.
  auto extra = read_subscribe_frame(R"({"id":1,"subscribe":{},"extra":1})");
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message(), "unknown field `extra`, expected `id` or `subscribe`");
  // Up to its bound a subscription is read as any other; past it, refused by
  // its length.
  const std::string subscription = R"({"id":1,"subscribe":{"events":["version"]}})";
  // Whitespace after the value is valid JSON, so padding changes the length and nothing else: 43
  // bytes of text and 65,493 spaces make 65,536.
  const std::string at_bound = subscription + std::string(kMostSubscribeFrameBytes - subscription.size(), ' ');
  EXPECT_TRUE(read_subscribe_frame(at_bound).has_value());
  auto long_one = read_subscribe_frame(at_bound + " ");
  ASSERT_FALSE(long_one.has_value());
  EXPECT_EQ(long_one.error().message(), "a subscription frame of 65537 bytes exceeds the 65536 bytes one may hold");
  EXPECT_EQ(version_notification(42), R"({"notify":{"event":"version","version":42}})");
}

TEST(WireRequestRecord, ResponseFrameKeepsItsPayloadText) {
  // The payload keeps its inner space and has b before a, which a parse and rewrite through a
  // sorted map would lose.
  ASSERT_OK_AND_ASSIGN(WireResponseFrameRef frame, read_wire_response_frame(R"({"payload":{"b":1, "a":2},"id":null})"));
  EXPECT_FALSE(frame.id.has_value());
  EXPECT_EQ(frame.payload, R"({"b":1, "a":2})");
  auto short_array = read_wire_response_frame("[1]");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().message(), "invalid length 1, expected struct WireResponseFrameRef with 2 elements");
}

}  // namespace
}  // namespace morvex::executor::ipc
