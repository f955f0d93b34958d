// Converters from the engine's KV records to the command surface's records:
// copies field for field, never failing and never dropping a field.
#pragma once

#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/kv/kv_outcome.h"
#include "executor/types/common/commit_receipt.h"
#include "executor/types/kv_branch/branch_item.h"
#include "executor/types/kv_branch/history_result.h"
#include "executor/types/kv_branch/versioned_value.h"

namespace morvex::executor::executor {

types::common::CommitReceipt commit_receipt(const engine::data::DataCommitReceipt& receipt);
types::kv_branch::VersionedValue versioned_value(const engine::data::kv::KvVersionedValue& value);
types::kv_branch::HistoryItem history_item(const engine::data::kv::KvHistoryRow& row);
types::kv_branch::HistoryResult history_result(const std::vector<engine::data::kv::KvHistoryRow>& rows);
// Identities as lower-case UUID text; the creation and deletion points are the
// commit versions the catalog records.
types::kv_branch::BranchItem branch_item(const engine::branch::BranchSummary& summary);

}  // namespace morvex::executor::executor
