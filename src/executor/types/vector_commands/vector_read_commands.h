// The records of the seven vector reads that leave a collection unchanged,
// "vector_count", "vector_sample", "vector_get", "vector_history",
// "vector_exists", "vector_list_keys" and "vector_scan", with their body
// readers and writers. The readers judge shape and JSON kinds only: names,
// keys, prefixes, cursors, the as-of pair given together and the sizes of
// `count` and `limit` are the handlers' business, as is what an absent
// optional field means (the sample size, the page size). `as_of` is a commit
// version and `as_of_time` a wall-clock instant in microseconds since the
// Unix epoch. The batch reads of keys belong with the other batch commands.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/vector_commands/vector_command_body.h"

namespace morvex::executor::types::vector_commands {

struct VectorCount {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(VectorCount);
};

struct VectorSample {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::optional<uint64_t> count{};  // none: the handler's default size; 0 stays 0
  MORVEX_COMMAND_MEMBERS(VectorSample);
};

struct VectorGet {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::string key{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(VectorGet);
};

struct VectorHistory {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::string key{};
  MORVEX_COMMAND_MEMBERS(VectorHistory);
};

struct VectorExists {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::string key{};
  MORVEX_COMMAND_MEMBERS(VectorExists);
};

struct VectorListKeys {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::optional<std::string> prefix{};
  std::optional<std::string> cursor{};  // the page starts just after this key
  std::optional<uint64_t> limit{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(VectorListKeys);
};

struct VectorScan {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::optional<std::string> start{};  // the scan begins at this key, included
  std::optional<uint64_t> limit{};
  MORVEX_COMMAND_MEMBERS(VectorScan);
};

}  // namespace morvex::executor::types::vector_commands
