#include "executor/types/event/event_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/json_tree_writer.h"
#include "executor/types/common/command_fields.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;
using json::ContentSource;
using json::JsonTreeWriter;
using json::JsonWriter;
using common::tree_of;

constexpr std::array<json::FieldSpec, 6> kDataFields{{{"sequence", true},
                                                      {"event_type", true},
                                                      {"payload", true},
                                                      {"timestamp", true},
                                                      {"previous_hash", true},
                                                      {"hash", true}}};
constexpr std::array<json::FieldSpec, 3> kEventRecordsVersionedFields{{{"event", true}, {"version", true}, {"timestamp", true}}};
constexpr std::array<json::FieldSpec, 2> kEventRecordsItemFields{{{"sequence", false}, {"event_type", false}}};
constexpr std::array<json::FieldSpec, 4> kVerificationFields{
    {{"valid", true, "is_valid"}, {"length", true}, {"first_invalid", false}, {"error", false}}};

template <class W>
void write_optional_u64(W& writer, const std::optional<uint64_t>& value) {
  if (value) {
    writer.unsigned_integer(*value);
  } else {
    writer.null();
  }
}

template <class W>
void write_optional_text(W& writer, const std::optional<std::string>& value) {
  if (value) {
    writer.string(*value);
  } else {
    writer.null();
  }
}


}  // namespace

// --- EventData ---

template <class W>
void EventData::write_json(W& writer) const {
  writer.begin_object();
  writer.key("sequence");
  writer.unsigned_integer(sequence);
  writer.key("event_type");
  writer.string(event_type);
  writer.key("payload");
  if (payload) {
    writer.value_tree(*payload);
  } else {
    writer.null();
  }
  writer.key("timestamp");
  writer.unsigned_integer(timestamp);
  writer.key("previous_hash");
  writer.string(previous_hash);
  writer.key("hash");
  writer.string(hash);
  writer.end_object();
}
template void EventData::write_json(JsonWriter&) const;
template void EventData::write_json(JsonTreeWriter&) const;

void EventData::serialize(JsonWriter& writer) const { write_json(writer); }
nlohmann::json EventData::to_value_tree() const { return tree_of(*this); }

Result<EventData, Error> EventData::deserialize(const json::JsonContent& value, ContentSource source) {
  return common::read_result_record<EventData>(
      value, kDataFields, "EventData", source,
      [](const json::BoundFields& fields) -> Result<EventData, Error> {
        EventData record;
        MORVEX_ASSIGN_OR_RETURN(record.sequence, json::read_u64(*fields[0]));
        MORVEX_ASSIGN_OR_RETURN(record.event_type, json::read_string(*fields[1]));
        record.payload = std::make_shared<const nlohmann::json>(json::to_value_tree(*fields[2]));
        MORVEX_ASSIGN_OR_RETURN(record.timestamp, json::read_u64(*fields[3]));
        MORVEX_ASSIGN_OR_RETURN(record.previous_hash, json::read_string(*fields[4]));
        MORVEX_ASSIGN_OR_RETURN(record.hash, json::read_string(*fields[5]));
        return record;
      },
      json::RepeatedFields::refused);
}

Result<EventData, Error> EventData::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), ContentSource::value_tree);
}

// --- EventVersionedData ---

template <class W>
void EventVersionedData::write_json(W& writer) const {
  writer.begin_object();
  writer.key("event");
  event.write_json(writer);
  writer.key("version");
  writer.unsigned_integer(version);
  writer.key("timestamp");
  writer.unsigned_integer(timestamp);
  writer.end_object();
}
template void EventVersionedData::write_json(JsonWriter&) const;
template void EventVersionedData::write_json(JsonTreeWriter&) const;

void EventVersionedData::serialize(JsonWriter& writer) const { write_json(writer); }
nlohmann::json EventVersionedData::to_value_tree() const { return tree_of(*this); }

Result<EventVersionedData, Error> EventVersionedData::deserialize(const json::JsonContent& value, ContentSource source) {
  return common::read_result_record<EventVersionedData>(
      value, kEventRecordsVersionedFields, "EventVersionedData", source,
      [source](const json::BoundFields& fields) -> Result<EventVersionedData, Error> {
        EventVersionedData record;
        MORVEX_ASSIGN_OR_RETURN(record.event, EventData::deserialize(*fields[0], source));
        MORVEX_ASSIGN_OR_RETURN(record.version, json::read_u64(*fields[1]));
        MORVEX_ASSIGN_OR_RETURN(record.timestamp, json::read_u64(*fields[2]));
        return record;
      },
      json::RepeatedFields::refused);
}

Result<EventVersionedData, Error> EventVersionedData::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), ContentSource::value_tree);
}

// --- EventBatchAppendItemResult ---

template <class W>
void EventBatchAppendItemResult::write_json(W& writer) const {
  writer.begin_object();
  writer.key("sequence");
  write_optional_u64(writer, sequence);
  writer.key("event_type");
  write_optional_text(writer, event_type);
  writer.end_object();
}
template void EventBatchAppendItemResult::write_json(JsonWriter&) const;
template void EventBatchAppendItemResult::write_json(JsonTreeWriter&) const;

void EventBatchAppendItemResult::serialize(JsonWriter& writer) const { write_json(writer); }
nlohmann::json EventBatchAppendItemResult::to_value_tree() const { return tree_of(*this); }

Result<EventBatchAppendItemResult, Error> EventBatchAppendItemResult::deserialize(const json::JsonContent& value, ContentSource source) {
  return common::read_result_record<EventBatchAppendItemResult>(
      value, kEventRecordsItemFields, "EventBatchAppendItemResult", source,
      [](const json::BoundFields& fields) -> Result<EventBatchAppendItemResult, Error> {
        EventBatchAppendItemResult record;
        MORVEX_ASSIGN_OR_RETURN(record.sequence, common::read_optional_u64(fields[0]));
        MORVEX_ASSIGN_OR_RETURN(record.event_type, common::read_optional_text(fields[1]));
        return record;
      },
      json::RepeatedFields::refused);
}

Result<EventBatchAppendItemResult, Error> EventBatchAppendItemResult::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), ContentSource::value_tree);
}

// --- EventChainVerification ---

template <class W>
void EventChainVerification::write_json(W& writer) const {
  writer.begin_object();
  writer.key("valid");
  writer.boolean(valid);
  writer.key("length");
  writer.unsigned_integer(length);
  writer.key("first_invalid");
  write_optional_u64(writer, first_invalid);
  writer.key("error");
  write_optional_text(writer, error);
  writer.end_object();
}
template void EventChainVerification::write_json(JsonWriter&) const;
template void EventChainVerification::write_json(JsonTreeWriter&) const;

void EventChainVerification::serialize(JsonWriter& writer) const { write_json(writer); }
nlohmann::json EventChainVerification::to_value_tree() const { return tree_of(*this); }

Result<EventChainVerification, Error> EventChainVerification::deserialize(const json::JsonContent& value, ContentSource source) {
  return common::read_result_record<EventChainVerification>(
      value, kVerificationFields, "EventChainVerification", source,
      [](const json::BoundFields& fields) -> Result<EventChainVerification, Error> {
        EventChainVerification record;
        MORVEX_ASSIGN_OR_RETURN(record.valid, json::read_bool(*fields[0]));
        MORVEX_ASSIGN_OR_RETURN(record.length, json::read_u64(*fields[1]));
        MORVEX_ASSIGN_OR_RETURN(record.first_invalid, common::read_optional_u64(fields[2]));
        MORVEX_ASSIGN_OR_RETURN(record.error, common::read_optional_text(fields[3]));
        return record;
      },
      json::RepeatedFields::refused);
}

Result<EventChainVerification, Error> EventChainVerification::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), ContentSource::value_tree);
}

}  // namespace morvex::executor::types::event
