#include "executor/types/event/event_range_commands.h"

#include <array>

#include "executor/types/common/command_fields.h"
#include "executor/types/event/event_command_writing.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;
using common::check_by;
using common::read_optional_text;
using common::read_optional_u64;

constexpr std::array<std::string_view, 2> kDirectionNames = {"forward", "reverse"};

Result<EventRangeDirection, Error> read_buffered_direction(const json::JsonContent& value) {
  return read_event_range_direction(value, json::ContentSource::buffered);
}

constexpr json::FieldSpec kEventRangeCommandsBranch{"branch", false, {}, &check_by<json::read_string>};
constexpr json::FieldSpec kEventRangeCommandsSpace{"space", false, {}, &check_by<json::read_string>};
constexpr json::FieldSpec kEventType{"event_type", false, {}, &check_by<json::read_string>};
constexpr json::FieldSpec kEventRangeCommandsLimit{"limit", false, {}, &check_by<json::read_u64>};
constexpr json::FieldSpec kDirection{"direction", true, {}, &check_by<read_buffered_direction>};

constexpr std::array<json::FieldSpec, 7> kRangeFields{{
    kEventRangeCommandsBranch, kEventRangeCommandsSpace, {"start_seq", true, {}, &check_by<json::read_u64>},
    {"end_seq", false, {}, &check_by<json::read_u64>}, kEventRangeCommandsLimit, kDirection, kEventType}};
constexpr std::array<json::FieldSpec, 7> kRangeByTimeFields{{
    kEventRangeCommandsBranch, kEventRangeCommandsSpace, {"start_ts", true, {}, &check_by<json::read_u64>},
    {"end_ts", false, {}, &check_by<json::read_u64>}, kEventRangeCommandsLimit, kDirection, kEventType}};
constexpr std::array<json::FieldSpec, 7> kEventRangeCommandsListFields{{
    kEventRangeCommandsBranch, kEventRangeCommandsSpace, kEventType, kEventRangeCommandsLimit, {"after_sequence", false, "cursor", &check_by<json::read_u64>},
    {"as_of", false, {}, &check_by<json::read_u64>}, {"as_of_time", false, {}, &check_by<json::read_u64>}}};

template <class Record>
Result<Record, Error> read_range(const json::JsonContent& body, std::span<const json::FieldSpec> field_specs,
                                 std::string_view record_name) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, field_specs, record_name));
  Record record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.start, json::read_u64(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.end, read_optional_u64(fields[3]));
  MORVEX_ASSIGN_OR_RETURN(record.limit, read_optional_u64(fields[4]));
  MORVEX_ASSIGN_OR_RETURN(record.direction, read_buffered_direction(*fields[5]));
  MORVEX_ASSIGN_OR_RETURN(record.event_type, read_optional_text(fields[6]));
  return record;
}

void write_range(json::JsonWriter& writer, std::string_view tag, std::string_view start_key, std::string_view end_key,
                 const EventRangeFields& fields) {
  begin_command(writer, tag);
  write_present(writer, "branch", fields.branch);
  write_present(writer, "space", fields.space);
  writer.key(start_key);
  writer.unsigned_integer(fields.start);
  write_present(writer, end_key, fields.end);
  write_present(writer, "limit", fields.limit);
  writer.key("direction");
  writer.string(name(fields.direction));
  write_present(writer, "event_type", fields.event_type);
  writer.end_object();
}

}  // namespace

std::string_view name(EventRangeDirection direction) { return kDirectionNames[static_cast<size_t>(direction)]; }

Result<EventRangeDirection, Error> read_event_range_direction(const json::JsonContent& value,
                                                              json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kDirectionNames, source));
  return static_cast<EventRangeDirection>(index);
}

Result<EventRange, Error> read_event_range(const json::JsonContent& body) {
  return read_range<EventRange>(body, kRangeFields, "EventRange");
}

Result<EventRangeByTime, Error> read_event_range_by_time(const json::JsonContent& body) {
  return read_range<EventRangeByTime>(body, kRangeByTimeFields, "EventRangeByTime");
}

Result<EventList, Error> read_event_list(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kEventRangeCommandsListFields, "EventList"));
  EventList record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.event_type, read_optional_text(fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.limit, read_optional_u64(fields[3]));
  MORVEX_ASSIGN_OR_RETURN(record.after_sequence, read_optional_u64(fields[4]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of, read_optional_u64(fields[5]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of_time, read_optional_u64(fields[6]));
  return record;
}

void EventRange::serialize(json::JsonWriter& writer) const {
  write_range(writer, "event_range", "start_seq", "end_seq", *this);
}

void EventRangeByTime::serialize(json::JsonWriter& writer) const {
  write_range(writer, "event_range_by_time", "start_ts", "end_ts", *this);
}

void EventList::serialize(json::JsonWriter& writer) const {
  begin_command(writer, "event_list");
  write_present(writer, "branch", branch);
  write_present(writer, "space", space);
  write_present(writer, "event_type", event_type);
  write_present(writer, "limit", limit);
  write_present(writer, "after_sequence", after_sequence);
  write_present(writer, "as_of", as_of);
  write_present(writer, "as_of_time", as_of_time);
  writer.end_object();
}

}  // namespace morvex::executor::types::event
