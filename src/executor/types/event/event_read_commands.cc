#include "executor/types/event/event_read_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/types/common/command_fields.h"
#include "executor/types/event/event_command_writing.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;
using common::check_by;
using common::read_optional_text;
using common::read_optional_u64;

constexpr json::FieldSpec kEventReadBranch{"branch", false, {}, &check_by<json::read_string>};
constexpr json::FieldSpec kEventReadSpace{"space", false, {}, &check_by<json::read_string>};
constexpr json::FieldSpec kSequence{"sequence", true, {}, &check_by<json::read_u64>};
constexpr json::FieldSpec kEventReadCommandsAsOf{"as_of", false, {}, &check_by<json::read_u64>};
constexpr json::FieldSpec kEventReadCommandsAsOfTime{"as_of_time", false, {}, &check_by<json::read_u64>};

constexpr std::array<json::FieldSpec, 5> kEventReadCommandsGetFields{{kEventReadBranch, kEventReadSpace, kSequence, kEventReadCommandsAsOf, kEventReadCommandsAsOfTime}};
constexpr std::array<json::FieldSpec, 3> kEventReadCommandsExistsFields{{kEventReadBranch, kEventReadSpace, kSequence}};
constexpr std::array<json::FieldSpec, 4> kLogReadFields{{kEventReadBranch, kEventReadSpace, kEventReadCommandsAsOf, kEventReadCommandsAsOfTime}};
constexpr std::array<json::FieldSpec, 2> kScopeFields{{kEventReadBranch, kEventReadSpace}};

template <class Record>
Result<Record, Error> read_log_read(const json::JsonContent& body, std::string_view record_name) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kLogReadFields, record_name));
  Record record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of, read_optional_u64(fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of_time, read_optional_u64(fields[3]));
  return record;
}

void write_log_read(json::JsonWriter& writer, std::string_view tag, const EventLogReadFields& fields) {
  begin_command(writer, tag);
  write_present(writer, "branch", fields.branch);
  write_present(writer, "space", fields.space);
  write_present(writer, "as_of", fields.as_of);
  write_present(writer, "as_of_time", fields.as_of_time);
  writer.end_object();
}

}  // namespace

Result<EventGet, Error> read_event_get(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kEventReadCommandsGetFields, "EventGet"));
  EventGet record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.sequence, json::read_u64(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of, read_optional_u64(fields[3]));
  MORVEX_ASSIGN_OR_RETURN(record.as_of_time, read_optional_u64(fields[4]));
  return record;
}

Result<EventExists, Error> read_event_exists(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kEventReadCommandsExistsFields, "EventExists"));
  EventExists record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.sequence, json::read_u64(*fields[2]));
  return record;
}

Result<EventCount, Error> read_event_count(const json::JsonContent& body) {
  return read_log_read<EventCount>(body, "EventCount");
}

Result<EventListTypes, Error> read_event_list_types(const json::JsonContent& body) {
  return read_log_read<EventListTypes>(body, "EventListTypes");
}

Result<EventVerifyChain, Error> read_event_verify_chain(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kScopeFields, "EventVerifyChain"));
  EventVerifyChain record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, read_optional_text(fields[1]));
  return record;
}

void EventGet::serialize(json::JsonWriter& writer) const {
  begin_command(writer, "event_get");
  write_present(writer, "branch", branch);
  write_present(writer, "space", space);
  writer.key("sequence");
  writer.unsigned_integer(sequence);
  write_present(writer, "as_of", as_of);
  write_present(writer, "as_of_time", as_of_time);
  writer.end_object();
}

void EventExists::serialize(json::JsonWriter& writer) const {
  begin_command(writer, "event_exists");
  write_present(writer, "branch", branch);
  write_present(writer, "space", space);
  writer.key("sequence");
  writer.unsigned_integer(sequence);
  writer.end_object();
}

void EventCount::serialize(json::JsonWriter& writer) const { write_log_read(writer, "event_count", *this); }
void EventListTypes::serialize(json::JsonWriter& writer) const { write_log_read(writer, "event_list_types", *this); }

void EventVerifyChain::serialize(json::JsonWriter& writer) const {
  begin_command(writer, "event_verify_chain");
  write_present(writer, "branch", branch);
  write_present(writer, "space", space);
  writer.end_object();
}

}  // namespace morvex::executor::types::event
