// VersionedValue: one live value of a KV key with the commit that wrote it,
// the answer of "kv_get" (inside a Maybe). Written as
// {"value": <base64>, "version": u64, "timestamp": u64}, in compact text and
// into a value tree; read back from buffered content or a value tree, in
// object form (unknown keys skipped) or array form (fields by position).
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch {

struct VersionedValue {
  common::Bytes value;
  uint64_t version = 0;    // commit version of the commit that wrote the value
  uint64_t timestamp = 0;  // commit timestamp stored with that version

  MORVEX_RECORD_MEMBERS(VersionedValue);
};

}  // namespace morvex::executor::types::kv_branch
