// What every vector command header shares: the scope fields `branch` and
// `space` that lead each body and the input records the bodies carry. The
// bodies themselves are described with the vector field kinds
// (vector_command_kinds.h) on the frame's body rules (core/json/command_fields.h).
//
// API:
//   VectorScope{branch, space}
#pragma once

#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "executor/types/vector_input/batch_vector_entry.h"
#include "executor/types/vector_input/vector_distance_metric.h"
#include "executor/types/vector_input/vector_metadata_filter.h"

namespace morvex::executor::types::vector_commands {

// `branch` and `space`, positions 0 and 1 of every vector command; none
// means the session's default.
struct VectorScope {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  friend bool operator==(const VectorScope&, const VectorScope&) = default;
};

}  // namespace morvex::executor::types::vector_commands
