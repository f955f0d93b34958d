// The records of the two similarity searches, "vector_query" and
// "vector_index_query", with their body readers and writers. "vector_query"
// takes a query vector or a text to embed: its `query` defaults to the empty
// list (left out, or cut off in the array form; a null is refused), so a body
// may carry `text` instead, both or neither; which one is used, the vector's
// dimension, the size of `k` and the as-of pair given together are judged
// when the command runs. "vector_index_query" takes a vector only: it has no
// `text` and its `query` is required. The written form always carries
// `collection`, `query` ([] included) and `k`, and leaves out every absent
// optional field.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/vector_commands/vector_command_body.h"
#include "executor/types/vector_input/vector_metadata_filter.h"

namespace morvex::executor::types::vector_commands {

struct VectorQuery {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::vector<double> query{};  // empty: no vector given
  std::optional<std::string> text{};
  uint64_t k = 0;
  std::optional<vector_input::VectorMetadataFilter> filter{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(VectorQuery);
};

struct VectorIndexQuery {
  std::optional<std::string> branch{};
  std::optional<std::string> space{};
  std::string collection{};
  std::vector<double> query{};
  uint64_t k = 0;
  std::optional<vector_input::VectorMetadataFilter> filter{};
  std::optional<uint64_t> as_of{};
  std::optional<uint64_t> as_of_time{};
  MORVEX_COMMAND_MEMBERS(VectorIndexQuery);
};

}  // namespace morvex::executor::types::vector_commands
