/*
 * Rebuilds engine records as command-surface records, with a converter for one row or value at the
 * base and list or result converters that loop over it. Wrapped engine versions and timestamps are
 * opened with get(), and an optional that the engine left unset stays unset on the public side.
 * The branch preview and promotion converters share the helpers for conflicts, entities and
 * coverage, so a change in one helper shows in both results. Two functions run the other way, from
 * public to engine: engine_json_index_type and engine_promotion_strategy. Nothing here keeps state
 * between calls, so the functions can be called in any order.
 */
#include "executor/handler/kv_json_convert.h"

#include <utility>

namespace morvex::executor::executor {

namespace {

// Maps member by member instead of by ordinal, so the two enumerations may list their members in
// different orders.
types::common::CommitDurability durability(engine::data::DataCommitDurability durability) {
  using Engine = engine::data::DataCommitDurability;
  using Public = types::common::CommitDurability;
  switch (durability) {
    case Engine::NotDurable: return Public::not_durable;
    case Engine::Standard: return Public::standard;
    case Engine::Always: return Public::always;
    case Engine::Uncertain: return Public::uncertain;
  }
  // Reached only by a value outside the four named members; it is reported as uncertain, which
  // claims nothing about whether the commit is durable.
  return Public::uncertain;
}

}  // namespace

types::common::CommitReceipt commit_receipt(const engine::data::DataCommitReceipt& receipt) {
  types::common::CommitReceipt out;
  out.version = receipt.version.get();
  out.timestamp = receipt.timestamp.get();
  // Assigned only when the engine recorded a commit time, so a receipt without one differs from a
  // receipt whose time is zero.
  if (receipt.committed_at) out.committed_at = receipt.committed_at->get();
  out.durability = durability(receipt.durability);
  out.put_count = receipt.put_count;
  out.delete_count = receipt.delete_count;
  return out;
}

// Chosen for const or named values; the caller's value stays intact and can be used after the
// call.
types::kv_branch::VersionedValue versioned_value(const engine::data::kv::KvVersionedValue& value) {
  return {types::common::Bytes{value.value}, value.version.get(), value.timestamp.get()};
}

// Binds only to temporaries and to values passed through std::move; the caller must not rely on
// the bytes afterwards.
types::kv_branch::VersionedValue versioned_value(engine::data::kv::KvVersionedValue&& value) {
  // Only the byte member is moved from, so reading version and timestamp after it in the same list
  // is still valid.
  return {types::common::Bytes{std::move(value.value)}, value.version.get(), value.timestamp.get()};
}

types::kv_branch::HistoryItem history_item(const engine::data::kv::KvHistoryRow& row) {
  types::kv_branch::HistoryItem item;
  // The value and the tombstone flag are carried over independently: a row without a value leaves
  // item.value unset, and the flag is not derived from that.
  if (row.value) item.value = types::common::Bytes{*row.value};
  item.tombstone = row.tombstone;
  item.version = row.version.get();
  item.timestamp = row.timestamp.get();
  if (row.committed_at) item.committed_at = row.committed_at->get();
  return item;
}

types::kv_branch::HistoryResult history_result(const std::vector<engine::data::kv::KvHistoryRow>& rows) {
  types::kv_branch::HistoryResult result;
  // The final size is known, so one reservation avoids regrowth; items keep the order of the rows,
  // and no rows give an empty result.
  result.items.reserve(rows.size());
  for (const auto& row : rows) result.items.push_back(history_item(row));
  return result;
}

// From the value's compact text when it has no tree yet: the same content,
// without building a tree only to walk it once.
core::json::JsonContent json_content(const engine::data::json::JsonValue& value) { return value.content(); }

types::json::JsonVersionedValue json_versioned_value(const engine::data::json::JsonVersionedValue& value) {
  // Initialised by position: the order here must follow the member order of the public struct, and
  // a reordering there must be repeated here.
  return {json_content(value.value), value.version.get(), value.timestamp.get(), value.document_version};
}

types::json::JsonHistoryItem json_history_item(const engine::data::json::JsonHistoryRow& row) {
  types::json::JsonHistoryItem item;
  // Converts the document only when the row has one, since dereferencing an empty optional is
  // undefined.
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
  // One item per row in the same order; duplicates are kept, because rows are neither merged nor
  // filtered.
  for (const auto& row : rows) items.push_back(json_history_item(row));
  return items;
}

types::json::JsonSampleItem json_sample_item(const engine::data::json::JsonSampleRow& row) {
  // The key is handed over as text through as_str(), unlike KV sample keys, which travel as Bytes.
  return {row.key.as_str(), json_content(row.value), row.version.get(), row.timestamp.get(), row.document_version};
}

std::vector<types::json::JsonSampleItem> json_sample_items(const std::vector<engine::data::json::JsonSampleRow>& rows) {
  std::vector<types::json::JsonSampleItem> items;
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(json_sample_item(row));
  return items;
}

// Named mapping towards the public type; engine_json_index_type is its inverse, so tag becomes tag
// in both directions. A new index type needs a case in both functions.
types::json::JsonIndexType json_index_type(engine::data::json::JsonIndexType type) {
  using Engine = engine::data::json::JsonIndexType;
  switch (type) {
    case Engine::numeric: return types::json::JsonIndexType::numeric;
    case Engine::tag: return types::json::JsonIndexType::tag;
    case Engine::text: return types::json::JsonIndexType::text;
  }
  // A value outside the three members falls back to text, as it does in the inverse function, so
  // the two agree on unknown input.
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

// The field path is rendered to text and the index type is mapped by name, while created_version
// and created_timestamp are passed on without get().
types::json::JsonIndexDefinition json_index_definition(const engine::data::json::JsonIndexDefinition& definition) {
  return {definition.name.as_str(),
          definition.space.as_str(),
          engine::data::json::to_string(definition.field_path),
          json_index_type(definition.index_type),
          definition.created_version,
          definition.created_timestamp};
}

// Keys travel as raw bytes and not as text, so a key that is not valid UTF-8 needs no special
// handling here.
types::common::Bytes bytes_from_key(const engine::data::kv::KvKey& key) { return types::common::Bytes{key.bytes()}; }

types::kv_branch::ScanItem scan_item(const engine::data::kv::KvScanRow& row) {
  return {bytes_from_key(row.key), types::common::Bytes{row.value}, row.version.get(), row.timestamp.get()};
}

// Reads the same engine row type as scan_item but fills a separate public type, so a field added
// to one result does not reach the other by itself.
types::kv_branch::SampleItem sample_item(const engine::data::kv::KvScanRow& row) {
  return {bytes_from_key(row.key), types::common::Bytes{row.value}, row.version.get(), row.timestamp.get()};
}

output::Output sample_output(const engine::data::kv::KvSample& sample) {
  output::SampleResult result;
  // Taken from the engine's own total and not from the number of items: a sample of 10 rows with a
  // total of 500 reports 500.
  result.total_count = sample.total;
  result.items.reserve(sample.items.size());
  for (const auto& row : sample.items) result.items.push_back(sample_item(row));
  return output::Output(std::move(result));
}

// Builds one entry of a batch read. With index 2 and no value, the item has index 2, applied false
// and status miss, and its result still names the key.
types::common::BatchItem<types::kv_branch::BatchGetItemResult> batch_get_result(
    uint64_t index, types::common::Bytes key, const std::optional<engine::data::kv::KvVersionedValue>& value) {
  types::common::BatchItem<types::kv_branch::BatchGetItemResult> item;
  item.index = index;
  // False on hits as well as misses, because a read applies no change.
  item.applied = false;
  types::kv_branch::BatchGetItemResult result;
  result.key = std::move(key);
  // Presence of the optional decides hit or miss, not its length: a key that holds zero bytes is
  // still ok and found.
  if (value) {
    item.status = types::common::BatchItemStatus::ok;
    result.found = true;
    result.value = types::common::Bytes{value->value};
    result.version = value->version.get();
    result.timestamp = value->timestamp.get();
  } else {
    item.status = types::common::BatchItemStatus::miss;
  }
  // Attached on both paths, so a caller can match a miss to its key without going back to the
  // request.
  item.result = std::move(result);
  return item;
}

types::kv_branch::BranchItem branch_item(const engine::branch::BranchSummary& summary) {
  types::kv_branch::BranchItem item;
  item.name = summary.name.as_str();
  item.branch_id = core::to_string(summary.branch_id);
  item.generation = summary.generation;
  // Only Active reads as active; every other engine status is shown as deleted, so a further
  // status would need its own case here.
  item.status = summary.status == engine::branch::BranchStatus::Active ? types::kv_branch::BranchStatus::active
                                                                        : types::kv_branch::BranchStatus::deleted;
  if (summary.parent) {
    const auto& parent = *summary.parent;
    // The fork timestamp starts as nullopt and is filled below only if the catalog has one; the
    // parent is still reported without it.
    types::kv_branch::BranchParentItem out{parent.name.as_str(), core::to_string(parent.branch_id), parent.generation,
                                           parent.fork_version.get(), std::nullopt};
    if (parent.fork_timestamp) out.fork_timestamp = parent.fork_timestamp->get();
    item.parent = std::move(out);
  }
  if (summary.merge_parent) {
    const auto& merge = *summary.merge_parent;
    // Same pattern as the parent: the source name, id, generation and merged version are set at
    // once, and the timestamp only when present.
    types::kv_branch::BranchMergeItem out{merge.source_name.as_str(), core::to_string(merge.source_branch_id),
                                          merge.source_generation, merge.merged_version.get(), std::nullopt};
    if (merge.merged_timestamp) out.merged_timestamp = merge.merged_timestamp->get();
    item.merge_parent = std::move(out);
  }
  if (summary.created_version) item.created_at = summary.created_version->get();
  // Stays unset when the summary has no deletion version; the status above is decided separately
  // and does not depend on this field.
  if (summary.deleted_version) item.deleted_at = summary.deleted_version->get();
  item.state_revision = summary.state_revision;
  return item;
}

namespace {

namespace kb = types::kv_branch;

// Carries the ordinal across: the engine member with value 2 becomes the public member with value
// 2. No check here ties the two lists together, so a new member must take the same position in
// both.
kb::ComparedCapability capability(engine::branch::ComparedCapability capability) {
  return static_cast<kb::ComparedCapability>(static_cast<uint8_t>(capability));
}

std::vector<kb::ComparedCapability> capabilities(const std::vector<engine::branch::ComparedCapability>& list) {
  std::vector<kb::ComparedCapability> out;
  out.reserve(list.size());
  for (auto each : list) out.push_back(capability(each));
  return out;
}

std::vector<kb::DerivedStateReportItem> derived_state(const std::vector<engine::branch::DerivedStateReport>& reports) {
  std::vector<kb::DerivedStateReportItem> out;
  out.reserve(reports.size());
  for (const auto& report : reports) {
    out.push_back({capability(report.capability),
                   static_cast<kb::DerivedStateDisposition>(static_cast<uint8_t>(report.disposition))});
  }
  return out;
}

// Used for the added, removed and modified lists alike; the identity becomes Bytes and the version
// is copied without unwrapping.
std::vector<kb::ComparedEntityItem> compared_entities(const std::vector<engine::branch::ComparedEntity>& entities) {
  std::vector<kb::ComparedEntityItem> out;
  out.reserve(entities.size());
  for (const auto& entity : entities) out.push_back({types::common::Bytes{entity.identity}, entity.version});
  return out;
}

// Keeps absent apart from empty: nullopt stays nullopt, while a vector of zero length becomes a
// present Bytes with nothing in it.
std::optional<types::common::Bytes> optional_bytes(const std::optional<std::vector<uint8_t>>& value) {
  if (!value) return std::nullopt;
  return types::common::Bytes{*value};
}

}  // namespace

kb::BranchComparisonItem branch_comparison(const engine::branch::BranchComparison& comparison) {
  // Starts with both branch names and an empty list of spaces, which the loop fills in the
  // engine's order.
  kb::BranchComparisonItem item{comparison.branch_a, comparison.branch_b, {}};
  item.spaces.reserve(comparison.spaces.size());
  for (const auto& space : comparison.spaces) {
    // The three entity lists have the same type, so swapping added, removed and modified would
    // still compile; their order must match the public struct.
    item.spaces.push_back({space.space, capability(space.capability), compared_entities(space.added),
                           compared_entities(space.removed), compared_entities(space.modified)});
  }
  return item;
}

kb::PreviewConflictItem preview_conflict(const engine::branch::PreviewConflict& conflict) {
  // Source value comes before target value. Both are optional bytes, so the compiler would not
  // notice them reversed. A side without a value stays unset.
  return kb::PreviewConflictItem{capability(conflict.capability),
                                 conflict.space,
                                 types::common::Bytes{conflict.identity},
                                 optional_bytes(conflict.source_value),
                                 optional_bytes(conflict.target_value),
                                 static_cast<kb::ConflictKind>(static_cast<uint8_t>(conflict.kind)),
                                 static_cast<kb::ConflictStrategyResult>(static_cast<uint8_t>(conflict.strategy_result))};
}

// Serves applied and deleted entities alike; the value is optional, and an entity without one
// keeps its capability, space and identity.
kb::PromotedEntityItem promoted_entity(const engine::branch::PromotedEntity& entity) {
  return kb::PromotedEntityItem{capability(entity.capability), entity.space, types::common::Bytes{entity.identity},
                                optional_bytes(entity.value)};
}

// Returns an independent copy, so the public item does not refer to the engine's coverage record.
std::vector<std::string> spaces_covered(const std::vector<std::string>& spaces) { return spaces; }

kb::PromotionStrategy promotion_strategy(engine::branch::PromotionStrategy strategy) {
  return static_cast<kb::PromotionStrategy>(static_cast<uint8_t>(strategy));
}

// Inverse of promotion_strategy through the same ordinals, so a strategy sent to the engine and
// reported back keeps its value.
engine::branch::PromotionStrategy engine_promotion_strategy(kb::PromotionStrategy strategy) {
  return static_cast<engine::branch::PromotionStrategy>(static_cast<uint8_t>(strategy));
}

kb::BranchPreviewItem branch_preview(const engine::branch::BranchPreview& preview) {
  kb::BranchPreviewItem item;
  item.source = preview.source;
  item.target = preview.target;
  item.branch_point = preview.branch_point;
  item.strategy = promotion_strategy(preview.strategy);
  // An empty conflict list in the engine's preview leaves the item's list empty; the order of
  // conflicts is kept.
  for (const auto& conflict : preview.conflicts) item.conflicts.push_back(preview_conflict(conflict));
  item.spaces_covered = spaces_covered(preview.coverage.spaces_covered);
  item.capabilities_covered = capabilities(preview.coverage.capabilities_covered);
  item.capabilities_unsupported = capabilities(preview.coverage.capabilities_unsupported);
  item.derived_state = derived_state(preview.coverage.derived_state);
  return item;
}

kb::PromotionOutcomeItem branch_promotion(const engine::branch::PromotionOutcome& outcome) {
  kb::PromotionOutcomeItem item;
  item.source = outcome.source;
  item.target = outcome.target;
  item.branch_point = outcome.branch_point;
  item.strategy = promotion_strategy(outcome.strategy);
  // Version and timestamp are tested separately, so an outcome that lacks either one passes that
  // absence on instead of a zero.
  if (outcome.target_version) item.target_version = outcome.target_version->get();
  if (outcome.target_timestamp) item.target_timestamp = outcome.target_timestamp->get();
  for (const auto& entity : outcome.applied) item.applied.push_back(promoted_entity(entity));
  // Deleted entities have the same item type as applied ones; only the list they stand in tells
  // them apart.
  for (const auto& entity : outcome.deleted) item.deleted.push_back(promoted_entity(entity));
  for (const auto& conflict : outcome.conflicts) item.conflicts.push_back(preview_conflict(conflict));
  // Coverage is converted with the same helpers as in branch_preview, so a preview and its
  // promotion report it in the same form.
  item.spaces_covered = spaces_covered(outcome.coverage.spaces_covered);
  item.capabilities_covered = capabilities(outcome.coverage.capabilities_covered);
  item.capabilities_unsupported = capabilities(outcome.coverage.capabilities_unsupported);
  item.derived_state = derived_state(outcome.coverage.derived_state);
  return item;
}

}  // namespace morvex::executor::executor
