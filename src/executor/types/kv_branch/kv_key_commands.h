// The records of the five KV commands that act on one key ("kv_put",
// "kv_get", "kv_delete", "kv_exists", "kv_history") and their body readers.
// A record holds exactly the command's fields; an optional field the body
// left out (or gave as null) stays absent, and the handler applies the
// session default when the command runs. "kv_delete", "kv_exists" and
// "kv_history" share one field list and one reader.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch {

struct KvPut {
  static constexpr std::string_view kTag = "kv_put";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  common::Bytes key;
  common::Bytes value;

  MORVEX_COMMAND_MEMBERS(KvPut);
};

struct KvGet {
  static constexpr std::string_view kTag = "kv_get";
  std::optional<std::string> branch;
  std::optional<std::string> space;
  common::Bytes key;
  std::optional<uint64_t> as_of;       // a commit version
  std::optional<uint64_t> as_of_time;  // a wall-clock instant, microseconds since the Unix epoch

  MORVEX_COMMAND_MEMBERS(KvGet);
};

// `branch`, `space`, `key`: the field list of the key-only commands.
struct KvKeyFields {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  common::Bytes key;
  friend bool operator==(const KvKeyFields&, const KvKeyFields&) = default;
};

struct KvDelete : KvKeyFields {
  static constexpr std::string_view kTag = "kv_delete";
  MORVEX_COMMAND_MEMBERS(KvDelete);
};
struct KvExists : KvKeyFields {
  static constexpr std::string_view kTag = "kv_exists";
  MORVEX_COMMAND_MEMBERS(KvExists);
};
struct KvHistory : KvKeyFields {
  static constexpr std::string_view kTag = "kv_history";
  MORVEX_COMMAND_MEMBERS(KvHistory);
};

}  // namespace morvex::executor::types::kv_branch
