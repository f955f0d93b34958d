// The per-item records of the KV batch results, carried as the `result` of
// each BatchItem (types/common/batch_item.h):
//   BatchItemResult        {key}                                     kv_batch_put, kv_batch_delete
//   BatchGetItemResult     {key, found, value, version, timestamp}   kv_batch_get
//   BatchExistsItemResult  {key, exists}                             kv_batch_exists
// `key` is the entry's key exactly as the command sent it (an empty one
// included: its item is the entry's error item). Written with every member in
// declaration order, an absent optional one as null (all from their
// descriptions, in batch_item_results.cc); read from an object
// (unknown keys skipped, a repeated key keeps its later value, as every
// result record) or an array holding every field (1, 5 and 2 elements).
// The readers check no relation between `found` and the optional members.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch {

struct BatchItemResult {
  common::Bytes key;

  MORVEX_RECORD_MEMBERS(BatchItemResult);
};

struct BatchGetItemResult {
  common::Bytes key;
  bool found = false;
  std::optional<common::Bytes> value;  // present exactly when found
  std::optional<uint64_t> version;     // commit version that wrote the value
  std::optional<uint64_t> timestamp;   // that commit's timestamp, microseconds since the Unix epoch

  MORVEX_RECORD_MEMBERS(BatchGetItemResult);
};

struct BatchExistsItemResult {
  common::Bytes key;
  bool exists = false;

  MORVEX_RECORD_MEMBERS(BatchExistsItemResult);
};

}  // namespace morvex::executor::types::kv_branch
