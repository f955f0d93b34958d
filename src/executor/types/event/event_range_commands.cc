#include "executor/types/event/event_range_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 2> kDirectionNames = {"forward", "reverse"};
using EventDirectionKind = json::UnitVariantKind<EventRangeDirection, kDirectionNames>;

// The two ranges differ only in the names of their bounds.
template <class Record>
constexpr auto event_range_body(std::string_view name, std::string_view start, std::string_view end) {
  using F = EventRangeFields;
  return json::as_met_body(json::describe<Record>(
      name, json::field("branch", &F::branch, json::optional_member),
      json::field("space", &F::space, json::optional_member), json::field(start, &F::start),
      json::field(end, &F::end, json::optional_member), json::field("limit", &F::limit, json::optional_member),
      json::field<EventDirectionKind>("direction", &F::direction),
      json::field("event_type", &F::event_type, json::optional_member)));
}

constexpr auto kEventRange = event_range_body<EventRange>("variant Command::EventRange", "start_seq", "end_seq");
constexpr auto kEventRangeByTime = event_range_body<EventRangeByTime>("variant Command::EventRangeByTime", "start_ts", "end_ts");

constexpr auto kEventList = json::as_met_body(json::describe<EventList>(
    "variant Command::EventList", json::field("branch", &EventList::branch, json::optional_member),
    json::field("space", &EventList::space, json::optional_member),
    json::field("event_type", &EventList::event_type, json::optional_member),
    json::field("limit", &EventList::limit, json::optional_member),
    json::field("after_sequence", &EventList::after_sequence, json::optional_member, "cursor"),
    json::field("as_of", &EventList::as_of, json::optional_member),
    json::field("as_of_time", &EventList::as_of_time, json::optional_member)));

}  // namespace

std::string_view name(EventRangeDirection direction) { return kDirectionNames[static_cast<size_t>(direction)]; }

Result<EventRangeDirection, json::JsonReadError> read_event_range_direction(const json::JsonContent& value,
                                                                            json::ContentSource source) {
  return EventDirectionKind::read(value, source);
}

MORVEX_COMMAND_CODECS(EventRange, kEventRange, "event_range")
MORVEX_COMMAND_CODECS(EventRangeByTime, kEventRangeByTime, "event_range_by_time")
MORVEX_COMMAND_CODECS(EventList, kEventList, "event_list")

}  // namespace morvex::executor::types::event
