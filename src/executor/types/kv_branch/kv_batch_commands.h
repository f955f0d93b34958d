// The records of the four KV batch commands, their body readers and their
// written form: "kv_batch_put" {branch, space, entries} and "kv_batch_get",
// "kv_batch_delete", "kv_batch_exists" {branch, space, keys}. `entries` and
// `keys` are required (the array form therefore always has three elements
// after the tag) and hold any number of elements, none included; null is no
// list. The last three share one field list and one reader.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/batch_inputs/batch_kv_entry.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch {

struct KvBatchPut {
  static constexpr std::string_view kTag = "kv_batch_put";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::vector<batch_inputs::BatchKvEntry> entries;

  MORVEX_COMMAND_MEMBERS(KvBatchPut);
};

// `branch`, `space`, `keys`: the field list of the batch reads and the batch delete.
struct KvKeysFields {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::vector<common::Bytes> keys;
  friend bool operator==(const KvKeysFields&, const KvKeysFields&) = default;
};

struct KvBatchGet : KvKeysFields {
  static constexpr std::string_view kTag = "kv_batch_get";
  MORVEX_COMMAND_MEMBERS(KvBatchGet);
};
struct KvBatchDelete : KvKeysFields {
  static constexpr std::string_view kTag = "kv_batch_delete";
  MORVEX_COMMAND_MEMBERS(KvBatchDelete);
};
struct KvBatchExists : KvKeysFields {
  static constexpr std::string_view kTag = "kv_batch_exists";
  MORVEX_COMMAND_MEMBERS(KvBatchExists);
};

}  // namespace morvex::executor::types::kv_branch
