// Converters from the engine's KV and JSON-document records to the command surface's records:
// copies field for field, never failing and never dropping a field.
#pragma once

#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/branch/branch_compare.h"
#include "engine/branch/branch_promote.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/json/json_outcome.h"
#include "engine/data/kv/kv_outcome.h"
#include "executor/output/output.h"
#include "executor/types/common/batch_item.h"
#include "executor/types/common/bytes.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/json/json_index_records.h"
#include "executor/types/json/json_records.h"
#include "executor/types/kv_branch/batch_item_results.h"
#include "executor/types/kv_branch/branch_comparison_item.h"
#include "executor/types/kv_branch/branch_item.h"
#include "executor/types/kv_branch/branch_preview_item.h"
#include "executor/types/kv_branch/entry_item.h"
#include "executor/types/kv_branch/history_result.h"
#include "executor/types/kv_branch/versioned_value.h"

namespace morvex::executor::executor {

types::common::CommitReceipt commit_receipt(const engine::data::DataCommitReceipt& receipt);
types::kv_branch::VersionedValue versioned_value(const engine::data::kv::KvVersionedValue& value);
// The same, taking the value's bytes rather than copying them.
types::kv_branch::VersionedValue versioned_value(engine::data::kv::KvVersionedValue&& value);
types::kv_branch::HistoryItem history_item(const engine::data::kv::KvHistoryRow& row);
types::kv_branch::HistoryResult history_result(const std::vector<engine::data::kv::KvHistoryRow>& rows);
types::common::Bytes bytes_from_key(const engine::data::kv::KvKey& key);
types::kv_branch::ScanItem scan_item(const engine::data::kv::KvScanRow& row);
types::kv_branch::SampleItem sample_item(const engine::data::kv::KvScanRow& row);
output::Output sample_output(const engine::data::kv::KvSample& sample);
// The "ok" item of a key holding a value, the "miss" item of one without.
types::common::BatchItem<types::kv_branch::BatchGetItemResult> batch_get_result(
    uint64_t index, types::common::Bytes key, const std::optional<engine::data::kv::KvVersionedValue>& value);
// Identities as lower-case UUID text; the creation and deletion points are the
// commit versions the catalog records.
types::kv_branch::BranchItem branch_item(const engine::branch::BranchSummary& summary);

// The branch workflows' results; enumerations convert by ordinal (the same
// members in the same order on both sides).
types::kv_branch::BranchComparisonItem branch_comparison(const engine::branch::BranchComparison& comparison);
types::kv_branch::BranchPreviewItem branch_preview(const engine::branch::BranchPreview& preview);
types::kv_branch::PromotionOutcomeItem branch_promotion(const engine::branch::PromotionOutcome& outcome);
types::kv_branch::PreviewConflictItem preview_conflict(const engine::branch::PreviewConflict& conflict);
types::kv_branch::PromotedEntityItem promoted_entity(const engine::branch::PromotedEntity& entity);
std::vector<std::string> spaces_covered(const std::vector<std::string>& spaces);
types::kv_branch::PromotionStrategy promotion_strategy(engine::branch::PromotionStrategy strategy);
engine::branch::PromotionStrategy engine_promotion_strategy(types::kv_branch::PromotionStrategy strategy);

core::json::JsonContent json_content(const engine::data::json::JsonValue& value);
types::json::JsonVersionedValue json_versioned_value(const engine::data::json::JsonVersionedValue& value);
types::json::JsonHistoryItem json_history_item(const engine::data::json::JsonHistoryRow& row);
std::vector<types::json::JsonHistoryItem> json_history_items(const std::vector<engine::data::json::JsonHistoryRow>& rows);
types::json::JsonSampleItem json_sample_item(const engine::data::json::JsonSampleRow& row);
std::vector<types::json::JsonSampleItem> json_sample_items(const std::vector<engine::data::json::JsonSampleRow>& rows);
types::json::JsonIndexType json_index_type(engine::data::json::JsonIndexType type);
engine::data::json::JsonIndexType engine_json_index_type(types::json::JsonIndexType type);
types::json::JsonIndexDefinition json_index_definition(const engine::data::json::JsonIndexDefinition& definition);

}  // namespace morvex::executor::executor
