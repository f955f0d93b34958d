// The records of the five KV commands that act on one key ("kv_put",
// "kv_get", "kv_delete", "kv_exists", "kv_history") and their body readers.
// A record holds exactly the command's fields; an optional field the body
// left out (or gave as null) stays absent, and the handler applies the
// session default when the command runs. "kv_delete", "kv_exists" and
// "kv_history" share one field list and one reader.
//
// API:
//   KvPut, KvGet, KvDelete, KvExists, KvHistory      the records
//   read_kv_put(body) / read_kv_get(body) / read_kv_delete(body) /
//   read_kv_exists(body) / read_kv_history(body)     body: a command's map or
//                                                    sequence, without the tag
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/result.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch {

struct KvPut {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  common::Bytes key;
  common::Bytes value;
  friend bool operator==(const KvPut&, const KvPut&) = default;
};

struct KvGet {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  common::Bytes key;
  std::optional<uint64_t> as_of;       // a commit version
  std::optional<uint64_t> as_of_time;  // a wall-clock instant, microseconds since the Unix epoch
  friend bool operator==(const KvGet&, const KvGet&) = default;
};

// `branch`, `space`, `key`: the field list of the key-only commands.
struct KvKeyFields {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  common::Bytes key;
  friend bool operator==(const KvKeyFields&, const KvKeyFields&) = default;
};

struct KvDelete : KvKeyFields {};
struct KvExists : KvKeyFields {};
struct KvHistory : KvKeyFields {};

Result<KvPut, core::json::JsonReadError> read_kv_put(const core::json::JsonContent& body);
Result<KvGet, core::json::JsonReadError> read_kv_get(const core::json::JsonContent& body);
Result<KvDelete, core::json::JsonReadError> read_kv_delete(const core::json::JsonContent& body);
Result<KvExists, core::json::JsonReadError> read_kv_exists(const core::json::JsonContent& body);
Result<KvHistory, core::json::JsonReadError> read_kv_history(const core::json::JsonContent& body);

}  // namespace morvex::executor::types::kv_branch
