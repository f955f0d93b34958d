// BatchKvEntry: one key/value pair of a KV batch put. Unlike a command body
// it skips members it does not know (their values unread), but it still
// refuses a field given twice; both fields are required and null is no
// value for either. Read from an object or a two-element array; written as
// an object of "key" then "value", both base64 text.
//
// API:
//   read_batch_kv_entries(content)          a JSON array of entries
// Reader messages: "missing field `key`" (then `value`), "duplicate field `key`",
// "invalid length <n>, expected struct BatchKvEntry with 2 elements", "invalid length <n>,
// expected 2 elements in sequence", "invalid type: <what>, expected struct BatchKvEntry",
// "invalid type: <what>, expected a sequence" (the list), and the Bytes reader's own.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::batch_inputs {

struct BatchKvEntry {
  common::Bytes key;
  common::Bytes value;

  MORVEX_COMMAND_MEMBERS(BatchKvEntry);
};

Result<std::vector<BatchKvEntry>, core::json::JsonReadError> read_batch_kv_entries(
    const core::json::JsonContent& value);

}  // namespace morvex::executor::types::batch_inputs
