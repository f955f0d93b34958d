// HistoryItem and HistoryResult: every stored version of one KV key, the
// answer of "kv_history" (newest first, a deletion included as a tombstone
// without a value). An item is written as
// {"value": <base64> or null, "tombstone": bool, "version": u64,
//  "timestamp": u64, "committed_at": u64}, "committed_at" left out when the
// branch's timeline holds no instant for the version; a result as
// {"items": [...]}. Both in compact text and into a value tree; read back
// from buffered content or a value tree, in object form (unknown keys
// skipped) or array form (fields by position).
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch {

struct HistoryItem {
  std::optional<common::Bytes> value;  // absent for a deletion
  bool tombstone = false;
  uint64_t version = 0;
  uint64_t timestamp = 0;
  std::optional<uint64_t> committed_at;

  MORVEX_RECORD_MEMBERS(HistoryItem);
};

struct HistoryResult {
  std::vector<HistoryItem> items;

  MORVEX_RECORD_MEMBERS(HistoryResult);
};

}  // namespace morvex::executor::types::kv_branch
