// What the bindings half of the graph service hands back: the nodes bound to
// one entity (one page at a time, ordered by graph name then node id) and the
// outcome of applying a delete policy to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/data/data_commit_receipt.h"
#include "engine/data/graph/graph_delete_policy.h"
#include "engine/data/graph/graph_entity_binding.h"
#include "engine/data/graph/graph_names.h"

namespace morvex::engine::data::graph {

struct GraphBinding {
  GraphName graph;
  GraphNodeId node_id;
  GraphEntityBinding binding;
  // The binding row's commit.
  uint64_t version = 0;
  uint64_t timestamp = 0;

  bool operator==(const GraphBinding&) const = default;
};

// The graph name, the byte 0x1F, the node id. Names hold no byte below 0x20,
// so cursors are unambiguous and order bindings by graph, then node.
inline std::string binding_cursor(const GraphBinding& binding) {
  std::string cursor = binding.graph.as_str();
  cursor.push_back('\x1f');
  cursor += binding.node_id.as_str();
  return cursor;
}

struct GraphBindingPage {
  std::vector<GraphBinding> items;
  // The last item's binding cursor, only when more items follow.
  std::optional<std::string> cursor;
  bool has_more = false;
};

struct GraphDeletePolicyOutcome {
  // Absent when nothing was changed.
  std::optional<DataCommitReceipt> commit;
  // Nodes found currently bound to the target, changed or not.
  uint64_t affected = 0;
  GraphDeletePolicy policy = GraphDeletePolicy::Cascade;
};

}  // namespace morvex::engine::data::graph
