// The vector field kinds the command bodies are described with
// (core/json/command_fields.h reads a body strictly and in text order and
// writes it as the IPC client sends it), for the readers' .cc files only.
// Lists (the empty one too) are always written.
//
// Vector field kinds (the plain ones come from the member type):
//   ComponentsKind     `vector` and `query` numbers
//   HeldJsonKind       a JSON value (null is the JSON null), held as a value tree holds it
//   MetricKind, FilterKind, EntryKind   the metric by name, a metadata filter, a batch entry
//
// API:
//   kVectorDefaultedList          rules of a list left out as empty, null refused
//   MORVEX_VECTOR_SCOPE(Record)   the `branch` and `space` fields (members of VectorScope or of Record)
#pragma once

#include "core/json/command_fields.h"
#include "executor/types/common/described_record_members.h"
#include "executor/types/vector_commands/vector_command_body.h"
#include "executor/types/vector_input/vector_input_kinds.h"

namespace morvex::executor::types::vector_commands {

namespace vector_body {

namespace cj = core::json;
using core::json::inherited;

using vector_input::ComponentsKind;
using vector_input::HeldJsonKind;

using MetricKind =
    common::NameWrittenKind<vector_input::VectorDistanceMetric, vector_input::read_vector_distance_metric>;

using FilterKind =
    core::json::TextWrittenKind<vector_input::VectorMetadataFilter,
                                               vector_input::read_vector_metadata_filter>;
using EntryKind =
    core::json::TextWrittenKind<vector_input::BatchVectorEntry, vector_input::read_batch_vector_entry>;

// Left out, the list is empty; a null given reaches its reader and is refused there.
inline constexpr auto kVectorDefaultedList = cj::defaulted | cj::null_is_value | cj::may_end_array;

}  // namespace vector_body

}  // namespace morvex::executor::types::vector_commands

#define MORVEX_VECTOR_SCOPE(Record)                                                                             \
  ::morvex::executor::types::vector_commands::vector_body::inherited<Record>(                                   \
      "branch", &Record::branch, ::morvex::core::json::optional_member),                                     \
      ::morvex::executor::types::vector_commands::vector_body::inherited<Record>(                               \
          "space", &Record::space, ::morvex::core::json::optional_member)
