#include "executor/types/event/event_append_commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"
#include "executor/types/common/command_fields.h"
#include "executor/types/event/event_command_writing.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;
using common::check_by;

JsonValue json_value(const json::JsonContent& content) {
  return std::make_shared<const nlohmann::json>(json::to_value_tree(content));
}

Result<std::vector<BatchEventEntry>, Error> read_entries(const json::JsonContent& value) {
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(Error(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<BatchEventEntry> entries;
  entries.reserve(value.items.size());
  for (const auto& item : value.items) {
    MORVEX_ASSIGN_OR_RETURN(auto entry, BatchEventEntry::deserialize(item));
    entries.push_back(std::move(entry));
  }
  return entries;
}

constexpr std::array<json::FieldSpec, 4> kAppendFields{{
    {"branch", false, {}, &check_by<json::read_string>},
    {"space", false, {}, &check_by<json::read_string>},
    {"event_type", true, {}, &check_by<json::read_string>},
    {"payload", true},
}};
constexpr std::array<json::FieldSpec, 3> kBatchFields{{
    {"branch", false, {}, &check_by<json::read_string>},
    {"space", false, {}, &check_by<json::read_string>},
    {"entries", true, {}, &check_by<read_entries>},
}};
constexpr std::array<json::FieldSpec, 2> kEventAppendCommandsEntryFields{{{"event_type", true}, {"payload", true}}};

void write_payload(json::JsonWriter& writer, const JsonValue& payload) {
  if (payload) {
    writer.value_tree(*payload);
  } else {
    writer.null();
  }
}

}  // namespace

// No payload is written as null, so it compares as JSON null does.
bool same_json(const JsonValue& a, const JsonValue& b) {
  static const nlohmann::json null_value;
  return (a ? *a : null_value) == (b ? *b : null_value);
}

Result<BatchEventEntry, Error> BatchEventEntry::deserialize(const json::JsonContent& value) {
  // A batch entry never holds the same key twice: a row we would store from
  // it has one value per field.
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_record_fields(value, kEventAppendCommandsEntryFields, "BatchEventEntry",
                                                                json::ContentSource::buffered,
                                                                json::RepeatedFields::refused));
  BatchEventEntry entry;
  MORVEX_ASSIGN_OR_RETURN(entry.event_type, json::read_string(*fields[0]));
  entry.payload = json_value(*fields[1]);
  return entry;
}

void BatchEventEntry::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("event_type");
  writer.string(event_type);
  writer.key("payload");
  write_payload(writer, payload);
  writer.end_object();
}

Result<EventAppend, Error> read_event_append(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kAppendFields, "EventAppend"));
  EventAppend record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, common::read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, common::read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.event_type, json::read_string(*fields[2]));
  record.payload = json_value(*fields[3]);
  return record;
}

Result<EventBatchAppend, Error> read_event_batch_append(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kBatchFields, "EventBatchAppend"));
  EventBatchAppend record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, common::read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, common::read_optional_text(fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.entries, read_entries(*fields[2]));
  return record;
}

void EventAppend::serialize(json::JsonWriter& writer) const {
  begin_command(writer, "event_append");
  write_present(writer, "branch", branch);
  write_present(writer, "space", space);
  writer.key("event_type");
  writer.string(event_type);
  writer.key("payload");
  write_payload(writer, payload);
  writer.end_object();
}

void EventBatchAppend::serialize(json::JsonWriter& writer) const {
  begin_command(writer, "event_batch_append");
  write_present(writer, "branch", branch);
  write_present(writer, "space", space);
  writer.key("entries");
  writer.begin_array();
  for (const auto& entry : entries) entry.serialize(writer);
  writer.end_array();
  writer.end_object();
}

}  // namespace morvex::executor::types::event
