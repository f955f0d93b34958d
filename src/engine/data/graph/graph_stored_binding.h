// The stored form of a node's binding, carried by the "binding" member of
// node rows and by binding rows:
//
//   {"target":{"primitive":"kv"|"json"|"vector"|"event"|"graph",
//              "branch":str|null,"space":str,"key":str}}
//
// Unlike the artifact form, an absent branch is written as null. The texts
// are not validated while reading; binding_from_stored validates them (branch,
// then space, then key) and reports a defect as data_loss.engine.graph_binding_record.
// Readers take the object form (unknown members skipped, repeats refused) or
// the arrays [target] and [primitive, branch|null, space, key].
#pragma once

#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"
#include "engine/data/graph/graph_entity_binding.h"

namespace morvex::engine::data::graph {

struct StoredGraphBindingTarget {
  GraphBindingPrimitive primitive = GraphBindingPrimitive::Kv;
  std::optional<std::string> branch;
  std::string space;
  std::string key;

  bool operator==(const StoredGraphBindingTarget&) const = default;
};

struct StoredGraphBinding {
  StoredGraphBindingTarget target;

  bool operator==(const StoredGraphBinding&) const = default;
};

StoredGraphBinding binding_to_stored(const GraphEntityBinding& binding);
diagnostics::EngineResult<GraphEntityBinding> binding_from_stored(StoredGraphBinding stored);

void write_stored_graph_binding(core::json::JsonWriter& writer, const StoredGraphBinding& binding);
Result<StoredGraphBinding, core::json::JsonReadError> read_stored_graph_binding(const core::json::JsonContent& value);
Result<StoredGraphBindingTarget, core::json::JsonReadError> read_stored_graph_binding_target(
    const core::json::JsonContent& value);

}  // namespace morvex::engine::data::graph
