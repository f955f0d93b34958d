// One operation of a graph batch write: upsert or delete a node, upsert or
// delete an edge. Internally tagged: an object whose `type` (anywhere among
// its entries) names the kind, with exactly that kind's fields; or an array
// [kind, fields...] in declaration order. The kind is its tag text or its
// position 0 to 3. The tag is read before any field, so a bad tag is reported
// even when the fields are bad too. Texts are kept as sent and checked by the
// handler's conversion. Read from buffered content only; written compact as
// an object, `type` first.
//
// API:
//   GraphBatchOperation{UpsertNode{node_id, data} | DeleteNode{node_id}
//     | UpsertEdge{src, edge_type, dst, data} | DeleteEdge{src, edge_type, dst}}
//   op.kind(), name(kind)                          "upsert_node" ...
#pragma once

#include <variant>

#include "core/json/record_members.h"
#include "executor/types/graph_input/graph_element_data.h"

namespace morvex::executor::types::graph_input {

struct GraphBatchOperation {
  struct UpsertNode {
    std::string node_id;
    GraphNodeData data;
    friend bool operator==(const UpsertNode&, const UpsertNode&) = default;
  };
  struct DeleteNode {
    std::string node_id;
    friend bool operator==(const DeleteNode&, const DeleteNode&) = default;
  };
  struct UpsertEdge {
    std::string src;
    std::string edge_type;
    std::string dst;
    GraphEdgeData data;
    friend bool operator==(const UpsertEdge&, const UpsertEdge&) = default;
  };
  struct DeleteEdge {
    std::string src;
    std::string edge_type;
    std::string dst;
    friend bool operator==(const DeleteEdge&, const DeleteEdge&) = default;
  };
  // In the order of the alternatives below, which is the kinds' position.
  enum class Kind : uint8_t { upsert_node, delete_node, upsert_edge, delete_edge };

  std::variant<UpsertNode, DeleteNode, UpsertEdge, DeleteEdge> operation;

  Kind kind() const { return static_cast<Kind>(operation.index()); }
  MORVEX_COMMAND_MEMBERS(GraphBatchOperation);
};

// The tag text, which also names an operation's kind in batch results.
std::string_view name(GraphBatchOperation::Kind kind);

}  // namespace morvex::executor::types::graph_input
