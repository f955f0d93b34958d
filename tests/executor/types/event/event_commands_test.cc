/*
 * Checks the JSON text of the event commands in both directions. Commands built by hand are
 * written with text_of, mostly against an exact string, and texts are read with read_body, which
 * goes through the general Command::deserialize, so the type tag is tested along with the fields.
 * Reads are judged by record equality, so several spellings can share one expected record.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"
#include "executor/command/command.h"
#include "executor/types/event/event_append_commands.h"
#include "executor/types/event/event_range_commands.h"
#include "executor/types/event/event_read_commands.h"
#include "fixtures/result_matchers.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::event {
namespace {

using test::text_of;

using command::Command;

// Failures are recorded with EXPECT because the fatal ASSERT macros cannot be used in a function
// that returns a value. The default R returned after a failure may equal the expected record, as
// with EventCount{}, so the recorded failure is what fails the test.
template <class R>
R read_body(std::string_view text) {
  auto command = Command::deserialize(text);
  EXPECT_TRUE(command.has_value()) << text << ": " << (command ? "" : command.error().message());
  if (!command) return R{};
  const R* record = command->body().get_if<R>();
  EXPECT_NE(record, nullptr) << text;
  return record != nullptr ? *record : R{};
}

// Two calls give two separate objects, so a record read back equals a built one only if payloads
// are compared by content, not by pointer.
JsonValue payload(std::string_view text) {
  return std::make_shared<const nlohmann::json>(nlohmann::json::parse(text));
}

// The writers give the object form with absent fields left out; the same
// text reads back as the same record, and the array form reads the same.
TEST(EventCommandsTest, WrittenTextsReadBackAsTheSameCommands) {
  const EventAppend append{std::nullopt, std::nullopt, "created", payload(R"({"n":1})")};
  EXPECT_EQ(text_of(append), R"({"type":"event_append","event_type":"created","payload":{"n":1}})");
  EXPECT_EQ(read_body<EventAppend>(text_of(append)), append);
  // In array form the place stands for the name: tag, branch, space, then the other fields, with
  // null where an optional one is absent.
  EXPECT_EQ(read_body<EventAppend>(R"(["event_append",null,null,"created",{"n":1}])"), append);
  EXPECT_EQ(read_body<EventAppend>(R"({"type":"event_append","branch":null,"event_type":"created","payload":{"n":1}})"),
            append);

  const EventBatchAppend empty{};
  EXPECT_EQ(text_of(empty), R"({"type":"event_batch_append","entries":[]})");
  EXPECT_EQ(read_body<EventBatchAppend>(text_of(empty)), empty);
  const EventBatchAppend batch{"main", "s", {{"a", payload(R"({"z":1,"b":2})")}, {"b", payload("null")}}};
  EXPECT_EQ(text_of(batch), R"({"type":"event_batch_append","branch":"main","space":"s","entries":)"
                            R"([{"event_type":"a","payload":{"b":2,"z":1}},{"event_type":"b","payload":null}]})");
  EXPECT_EQ(read_body<EventBatchAppend>(text_of(batch)), batch);
  // Entries may mix the array and object forms; in the second, the unknown member x is skipped and
  // event_type may follow payload.
  EXPECT_EQ(read_body<EventBatchAppend>(
                R"(["event_batch_append","main","s",[["a",{"z":1,"b":2}],{"payload":null,"x":[],"event_type":"b"}]])"),
            batch);

  const EventGet get{std::nullopt, std::nullopt, 7, std::nullopt, std::nullopt};
  EXPECT_EQ(text_of(get), R"({"type":"event_get","sequence":7})");
  // The array may stop early: after sequence 7 the two trailing optionals are missing and read as
  // absent.
  EXPECT_EQ(read_body<EventGet>(R"(["event_get",null,null,7])"), get);
  // UINT64_MAX would not survive a trip through a double, and the 0 must come back as a present
  // value, not as absent.
  const EventGet full{"b", "s", UINT64_MAX, 0, 5};
  EXPECT_EQ(read_body<EventGet>(text_of(full)), full);
  EXPECT_EQ(read_body<EventExists>(text_of(EventExists{"b", std::nullopt, 1})), (EventExists{"b", std::nullopt, 1}));

  EventCount count;
  count.space = "default";
  EXPECT_EQ(text_of(count), R"({"type":"event_count","space":"default"})");
  EXPECT_EQ(read_body<EventCount>(text_of(count)), count);
  EXPECT_EQ(read_body<EventCount>(R"(["event_count"])"), EventCount{});
  EventListTypes types;
  types.as_of = 3;
  types.as_of_time = 4;  // both read; the handler refuses the pair
  EXPECT_EQ(read_body<EventListTypes>(text_of(types)), types);
  EXPECT_EQ(text_of(EventVerifyChain{}), R"({"type":"event_verify_chain"})");
  EXPECT_EQ(read_body<EventVerifyChain>(R"(["event_verify_chain","main"])"), (EventVerifyChain{"main", std::nullopt}));

  EventRange range;
  range.start = 5;
  range.end = 9;
  range.direction = EventRangeDirection::reverse;
  EXPECT_EQ(text_of(range), R"({"type":"event_range","start_seq":5,"end_seq":9,"direction":"reverse"})");
  EXPECT_EQ(read_body<EventRange>(text_of(range)), range);
  // The direction may also be a map with the variant as its one key; the null before it fills the
  // place of an unset optional.
  EXPECT_EQ(read_body<EventRange>(R"(["event_range",null,null,5,9,null,{"reverse":{}}])"), range);
  EventRangeByTime by_time;
  by_time.start = 10;
  by_time.limit = 2;
  by_time.event_type = "t";
  EXPECT_EQ(text_of(by_time),
            R"({"type":"event_range_by_time","start_ts":10,"limit":2,"direction":"forward","event_type":"t"})");
  EXPECT_EQ(read_body<EventRangeByTime>(text_of(by_time)), by_time);

  EventList list;
  list.after_sequence = 10;
  // cursor is read as another name for after_sequence, which is the name the writer uses.
  EXPECT_EQ(read_body<EventList>(R"({"type":"event_list","cursor":10})"), list);
  EXPECT_EQ(text_of(list), R"({"type":"event_list","after_sequence":10})");
  EXPECT_EQ(text_of(EventList{}), R"({"type":"event_list"})");
  EXPECT_EQ(read_body<EventList>(R"(["event_list"])"), EventList{});
}

}  // namespace
}  // namespace morvex::executor::types::event
