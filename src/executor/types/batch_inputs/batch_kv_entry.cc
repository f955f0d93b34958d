/*
 * Writes and reads one key/value pair, and reads a list of them by passing each element to the
 * single-entry reader, with the base64 work left to Bytes.
 */
#include "executor/types/batch_inputs/batch_kv_entry.h"

#include <array>

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::batch_inputs {

namespace json = core::json;

namespace {

// Positions matter: deserialize takes fields[0] as the key and fields[1] as the value, so this
// order also fixes the two-element array form.
constexpr std::array<json::FieldSpec, 2> kBatchKvEntryFields{{{"key", true}, {"value", true}}};

}  // namespace

void BatchKvEntry::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("key");
  key.serialize(writer);
  writer.key("value");
  value.serialize(writer);
  writer.end_object();
}

Result<BatchKvEntry, json::JsonReadError> BatchKvEntry::deserialize(const json::JsonContent& content) {
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields,
                          json::bind_record_fields(content, kBatchKvEntryFields, "BatchKvEntry", json::ContentSource::buffered,
                                                   json::RepeatedFields::refused));
  BatchKvEntry entry;
  // Both fields are required, so binding has already failed if either is missing and the pointers
  // can be followed. When both values are bad, the key's error is the one reported.
  MORVEX_ASSIGN_OR_RETURN(entry.key, common::Bytes::deserialize(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(entry.value, common::Bytes::deserialize(*fields[1]));
  return entry;
}

Result<std::vector<BatchKvEntry>, json::JsonReadError> read_batch_kv_entries(const json::JsonContent& value) {
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<BatchKvEntry> entries;
  entries.reserve(value.items.size());
  for (const auto& item : value.items) {
    // The first bad entry ends the read, and its error replaces the whole list.
    MORVEX_ASSIGN_OR_RETURN(BatchKvEntry entry, BatchKvEntry::deserialize(item));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace morvex::executor::types::batch_inputs
