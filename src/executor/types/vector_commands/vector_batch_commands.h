// The four batch commands of the vector family and their body readers:
// "vector_batch_upsert" (a list of entries, each carrying its vector) and
// "vector_batch_get", "vector_batch_exists", "vector_batch_delete" (a list of
// keys, order and repeats kept). Both lists are required and may be empty;
// what an empty list or a repeated key means is decided when the command
// runs. None of the four reads at an earlier version.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/vector_commands/vector_command_body.h"
#include "executor/types/vector_input/batch_vector_entry.h"

namespace morvex::executor::types::vector_commands {

struct VectorBatchUpsert : VectorScope {
  std::string collection;
  std::vector<vector_input::BatchVectorEntry> entries;
  MORVEX_COMMAND_MEMBERS(VectorBatchUpsert);
};

// `collection` and `keys`: the three key-list commands share one shape.
struct VectorBatchKeys : VectorScope {
  std::string collection;
  std::vector<std::string> keys;
  friend bool operator==(const VectorBatchKeys&, const VectorBatchKeys&) = default;
};
struct VectorBatchGet : VectorBatchKeys {
  MORVEX_COMMAND_MEMBERS(VectorBatchGet);
};
struct VectorBatchExists : VectorBatchKeys {
  MORVEX_COMMAND_MEMBERS(VectorBatchExists);
};
struct VectorBatchDelete : VectorBatchKeys {
  MORVEX_COMMAND_MEMBERS(VectorBatchDelete);
};

}  // namespace morvex::executor::types::vector_commands
