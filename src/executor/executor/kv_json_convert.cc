/*
 * Translates engine records for KV, JSON and commits into the command surface's types, and JSON
 * index types in both directions. Single-row converters do the work, and the list converters apply
 * them row by row, so order and length are kept. Versions and timestamps are unwrapped from the
 * engine's own types on the way, and optional parts are copied only when present. Nothing here
 * reads the store or keeps state.
 */
#include "executor/executor/kv_json_convert.h"

namespace morvex::executor::executor {

namespace {

types::common::CommitDurability durability(engine::data::DataCommitDurability durability) {
  using Engine = engine::data::DataCommitDurability;
  using Public = types::common::CommitDurability;
  // A value the switch does not name falls through to uncertain, so an unknown state is never
  // reported as durable.
  switch (durability) {
    case Engine::NotDurable: return Public::not_durable;
    case Engine::Standard: return Public::standard;
    case Engine::Always: return Public::always;
    case Engine::Uncertain: return Public::uncertain;
  }
  return Public::uncertain;
}

}  // namespace

types::common::CommitReceipt commit_receipt(const engine::data::DataCommitReceipt& receipt) {
  types::common::CommitReceipt out;
  out.version = receipt.version.get();
  out.timestamp = receipt.timestamp.get();
  // Without an engine value the field keeps its default, so a missing commit time is not turned
  // into a real one.
  if (receipt.committed_at) out.committed_at = receipt.committed_at->get();
  out.durability = durability(receipt.durability);
  out.put_count = receipt.put_count;
  out.delete_count = receipt.delete_count;
  return out;
}

types::kv_branch::VersionedValue versioned_value(const engine::data::kv::KvVersionedValue& value) {
  // The result is filled by position, so this order must follow the field order of the type:
  // value, version, timestamp.
  return {types::common::Bytes{value.value}, value.version.get(), value.timestamp.get()};
}

types::kv_branch::HistoryItem history_item(const engine::data::kv::KvHistoryRow& row) {
  types::kv_branch::HistoryItem item;
  // The tombstone flag is copied from the row, not worked out from the missing value. A deletion
  // row without a value gives an item with value unset and tombstone true.
  if (row.value) item.value = types::common::Bytes{*row.value};
  item.tombstone = row.tombstone;
  item.version = row.version.get();
  item.timestamp = row.timestamp.get();
  if (row.committed_at) item.committed_at = row.committed_at->get();
  return item;
}

types::kv_branch::HistoryResult history_result(const std::vector<engine::data::kv::KvHistoryRow>& rows) {
  types::kv_branch::HistoryResult result;
  result.items.reserve(rows.size());
  for (const auto& row : rows) result.items.push_back(history_item(row));
  return result;
}

core::json::JsonContent json_content(const engine::data::json::JsonValue& value) {
  // Every JSON converter below goes through here, so a change to how the value tree is turned into
  // content reaches reads, history and samples alike.
  return core::json::from_value_tree(value.tree());
}

types::json::JsonVersionedValue json_versioned_value(const engine::data::json::JsonVersionedValue& value) {
  return {json_content(value.value), value.version.get(), value.timestamp.get(), value.document_version};
}

types::json::JsonHistoryItem json_history_item(const engine::data::json::JsonHistoryRow& row) {
  types::json::JsonHistoryItem item;
  // Content is converted only for rows that have a value; the other rows still carry their
  // version, timestamp and document version.
  if (row.value) item.value = json_content(*row.value);
  item.version = row.version.get();
  item.timestamp = row.timestamp.get();
  item.document_version = row.document_version;
  item.tombstone = row.tombstone;
  if (row.committed_at) item.committed_at = row.committed_at->get();
  return item;
}

std::vector<types::json::JsonHistoryItem> json_history_items(const std::vector<engine::data::json::JsonHistoryRow>& rows) {
  std::vector<types::json::JsonHistoryItem> items;
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(json_history_item(row));
  return items;
}

types::json::JsonSampleItem json_sample_item(const engine::data::json::JsonSampleRow& row) {
  return {row.key.as_str(), json_content(row.value), row.version.get(), row.timestamp.get(), row.document_version};
}

std::vector<types::json::JsonSampleItem> json_sample_items(const std::vector<engine::data::json::JsonSampleRow>& rows) {
  std::vector<types::json::JsonSampleItem> items;
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(json_sample_item(row));
  return items;
}

types::json::JsonIndexType json_index_type(engine::data::json::JsonIndexType type) {
  using Engine = engine::data::json::JsonIndexType;
  // Together with engine_json_index_type this maps each of the three types to its namesake and
  // back, so a new type needs a case in both. Until it has one, it comes out as text.
  switch (type) {
    case Engine::numeric: return types::json::JsonIndexType::numeric;
    case Engine::tag: return types::json::JsonIndexType::tag;
    case Engine::text: return types::json::JsonIndexType::text;
  }
  return types::json::JsonIndexType::text;
}

engine::data::json::JsonIndexType engine_json_index_type(types::json::JsonIndexType type) {
  using Public = types::json::JsonIndexType;
  switch (type) {
    case Public::numeric: return engine::data::json::JsonIndexType::numeric;
    case Public::tag: return engine::data::json::JsonIndexType::tag;
    case Public::text: return engine::data::json::JsonIndexType::text;
  }
  return engine::data::json::JsonIndexType::text;
}

// Names and the field path leave as text, the path through the engine's own to_string. The
// creation version and timestamp are passed on as they are stored, without the unwrapping that
// rows need.
types::json::JsonIndexDefinition json_index_definition(const engine::data::json::JsonIndexDefinition& definition) {
  return {definition.name.as_str(),
          definition.space.as_str(),
          engine::data::json::to_string(definition.field_path),
          json_index_type(definition.index_type),
          definition.created_version,
          definition.created_timestamp};
}

types::common::Bytes bytes_from_key(const engine::data::kv::KvKey& key) { return types::common::Bytes{key.bytes()}; }

types::kv_branch::ScanItem scan_item(const engine::data::kv::KvScanRow& row) {
  return {bytes_from_key(row.key), types::common::Bytes{row.value}, row.version.get(), row.timestamp.get()};
}

// Takes the same row type as scan_item but fills the sample's own type, so a field added to the
// engine row has to be carried in both.
types::kv_branch::SampleItem sample_item(const engine::data::kv::KvScanRow& row) {
  return {bytes_from_key(row.key), types::common::Bytes{row.value}, row.version.get(), row.timestamp.get()};
}

output::Output sample_output(const engine::data::kv::KvSample& sample) {
  output::SampleResult result;
  // The total comes from the engine's count, not from the number of rows returned. A sample of 10
  // rows with a total of 500 reports total_count 500 and 10 items.
  result.total_count = sample.total;
  result.items.reserve(sample.items.size());
  for (const auto& row : sample.items) result.items.push_back(sample_item(row));
  return output::Output(std::move(result));
}

types::common::BatchItem<types::kv_branch::BatchGetItemResult> batch_get_result(
    uint64_t index, types::common::Bytes key, const std::optional<engine::data::kv::KvVersionedValue>& value) {
  types::common::BatchItem<types::kv_branch::BatchGetItemResult> item;
  item.index = index;
  // A lookup changes nothing, so applied is false for a hit and a miss alike.
  item.applied = false;
  types::kv_branch::BatchGetItemResult result;
  result.key = std::move(key);
  if (value) {
    item.status = types::common::BatchItemStatus::ok;
    result.found = true;
    result.value = types::common::Bytes{value->value};
    result.version = value->version.get();
    result.timestamp = value->timestamp.get();
  } else {
    // On a miss value, version and timestamp are not filled in, but the result still carries its
    // key. For index 2 and an absent key, the item has index 2, status miss and a result naming
    // the key.
    item.status = types::common::BatchItemStatus::miss;
  }
  item.result = std::move(result);
  return item;
}

}  // namespace morvex::executor::executor
