/*
 * Binds the fields of the three paged event reads to their JSON keys, so that one description per
 * record states key names, positions and which fields may be absent. The two range records share
 * one description, and the listing spells out its own.
 */
#include "executor/types/event/event_range_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

// Indexed by the enumerator's value: forward is 0 and reverse is 1. Reordering either side alone
// would swap the meaning of a direction in JSON without a compile error.
constexpr std::array<std::string_view, 2> kDirectionNames = {"forward", "reverse"};
using EventDirectionKind = json::UnitVariantKind<EventRangeDirection, kDirectionNames>;

// The two ranges differ only in the names of their bounds.
template <class Record>
constexpr auto event_range_body(std::string_view name, std::string_view start, std::string_view end) {
  using F = EventRangeFields;
  // `start` and `direction` carry no optional_member, unlike the other five. Field order matters
  // too, since a body may arrive as a sequence and is then matched by position.
  return json::as_met_body(json::describe<Record>(
      name, json::field("branch", &F::branch, json::optional_member),
      json::field("space", &F::space, json::optional_member), json::field(start, &F::start),
      json::field(end, &F::end, json::optional_member), json::field("limit", &F::limit, json::optional_member),
      json::field<EventDirectionKind>("direction", &F::direction),
      json::field("event_type", &F::event_type, json::optional_member)));
}

}  // namespace

// The index is unchecked, so `direction` must be a declared enumerator.
std::string_view name(EventRangeDirection direction) { return kDirectionNames[static_cast<size_t>(direction)]; }

Result<EventRangeDirection, json::JsonReadError> read_event_range_direction(const json::JsonContent& value,
                                                                            json::ContentSource source) {
  return EventDirectionKind::read(value, source);
}

MORVEX_DESCRIBED_COMMAND_AS(EventRange, "event_range", event_range_body<R>(kName, "start_seq", "end_seq"))
MORVEX_DESCRIBED_COMMAND_AS(EventRangeByTime, "event_range_by_time", event_range_body<R>(kName, "start_ts", "end_ts"))
MORVEX_DESCRIBED_COMMAND_AS(
    EventList, "event_list",
    json::as_met_body(json::describe<R>(
        kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space), MORVEX_OPTIONAL(event_type), MORVEX_OPTIONAL(limit),
        MORVEX_FIELD(after_sequence, json::optional_member, "cursor"), MORVEX_OPTIONAL(as_of),
        MORVEX_OPTIONAL(as_of_time))))

}  // namespace morvex::executor::types::event
