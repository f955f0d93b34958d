// The result records of the JSON-document commands:
//   JsonVersionedValue {value, version, timestamp, document_version}
//   MaybeJsonVersionedValue {found, value}            answer of "json_get"
//   JsonHistoryItem {value, version, timestamp, document_version, tombstone,
//                    committed_at}                    items of "json_history";
//                                                     committed_at left out when absent
//   JsonBatchItemResult {document_version}            per item of the batch writes
//   JsonBatchGetItemResult {found, value, version, timestamp, document_version}
//   JsonSampleItem {key, value, version, timestamp, document_version}
// Every other absent optional is written as null. Document values are held
// as buffered content built from the engine's value tree, so their object
// keys come out in byte order. Each record is written as compact text in
// declaration order or into a value tree (keys in byte order), and read back
// from buffered content or a value tree: object form skips unknown keys
// (buffered content refuses a repeated one), array form takes the fields by
// place with only the trailing optional of MaybeJsonVersionedValue and
// JsonHistoryItem allowed to be left off.
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::json {

struct JsonVersionedValue {
  core::json::JsonContent value;
  uint64_t version = 0;
  uint64_t timestamp = 0;
  uint64_t document_version = 0;

  MORVEX_RECORD_MEMBERS(JsonVersionedValue);
};

struct MaybeJsonVersionedValue {
  bool found = false;
  std::optional<JsonVersionedValue> value;

  static MaybeJsonVersionedValue hit(JsonVersionedValue value) { return {true, std::move(value)}; }
  static MaybeJsonVersionedValue miss() { return {false, std::nullopt}; }

  MORVEX_RECORD_MEMBERS(MaybeJsonVersionedValue);
};

struct JsonHistoryItem {
  std::optional<core::json::JsonContent> value;  // absent for a deletion
  uint64_t version = 0;
  uint64_t timestamp = 0;
  std::optional<uint64_t> document_version;  // absent for a deletion
  bool tombstone = false;
  std::optional<uint64_t> committed_at;  // left out when absent

  MORVEX_RECORD_MEMBERS(JsonHistoryItem);
};

struct JsonBatchItemResult {
  std::optional<uint64_t> document_version;

  MORVEX_RECORD_MEMBERS(JsonBatchItemResult);
};

struct JsonBatchGetItemResult {
  bool found = false;
  core::json::JsonContent value;  // JSON null when not found
  std::optional<uint64_t> version;
  std::optional<uint64_t> timestamp;
  std::optional<uint64_t> document_version;

  MORVEX_RECORD_MEMBERS(JsonBatchGetItemResult);
};

struct JsonSampleItem {
  std::string key;
  core::json::JsonContent value;
  uint64_t version = 0;
  uint64_t timestamp = 0;
  uint64_t document_version = 0;

  MORVEX_RECORD_MEMBERS(JsonSampleItem);
};

// The `data` of "json_version_history": null reads as no history.
Result<std::optional<std::vector<JsonHistoryItem>>, core::json::JsonReadError> read_json_history_items(
    const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered);
// The `items` of "json_scan_result" and "json_sample_result".
Result<std::vector<JsonSampleItem>, core::json::JsonReadError> read_json_sample_items(
    const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered);

}  // namespace morvex::executor::types::json
