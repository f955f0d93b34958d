#include "executor/executor/kv_json_convert.h"

namespace morvex::executor::executor {

namespace {

types::common::CommitDurability durability(engine::data::DataCommitDurability durability) {
  using Engine = engine::data::DataCommitDurability;
  using Public = types::common::CommitDurability;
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
  if (receipt.committed_at) out.committed_at = receipt.committed_at->get();
  out.durability = durability(receipt.durability);
  out.put_count = receipt.put_count;
  out.delete_count = receipt.delete_count;
  return out;
}

types::kv_branch::VersionedValue versioned_value(const engine::data::kv::KvVersionedValue& value) {
  return {types::common::Bytes{value.value}, value.version.get(), value.timestamp.get()};
}

types::kv_branch::HistoryItem history_item(const engine::data::kv::KvHistoryRow& row) {
  types::kv_branch::HistoryItem item;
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

types::kv_branch::BranchItem branch_item(const engine::branch::BranchSummary& summary) {
  types::kv_branch::BranchItem item;
  item.name = summary.name.as_str();
  item.branch_id = core::to_string(summary.branch_id);
  item.generation = summary.generation;
  item.status = summary.status == engine::branch::BranchStatus::Active ? types::kv_branch::BranchStatus::active
                                                                        : types::kv_branch::BranchStatus::deleted;
  if (summary.parent) {
    const auto& parent = *summary.parent;
    types::kv_branch::BranchParentItem out{parent.name.as_str(), core::to_string(parent.branch_id), parent.generation,
                                           parent.fork_version.get(), std::nullopt};
    if (parent.fork_timestamp) out.fork_timestamp = parent.fork_timestamp->get();
    item.parent = std::move(out);
  }
  if (summary.merge_parent) {
    const auto& merge = *summary.merge_parent;
    types::kv_branch::BranchMergeItem out{merge.source_name.as_str(), core::to_string(merge.source_branch_id),
                                          merge.source_generation, merge.merged_version.get(), std::nullopt};
    if (merge.merged_timestamp) out.merged_timestamp = merge.merged_timestamp->get();
    item.merge_parent = std::move(out);
  }
  if (summary.created_version) item.created_at = summary.created_version->get();
  if (summary.deleted_version) item.deleted_at = summary.deleted_version->get();
  item.state_revision = summary.state_revision;
  return item;
}

}  // namespace morvex::executor::executor
