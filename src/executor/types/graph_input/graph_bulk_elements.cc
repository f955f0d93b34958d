/*
 * Describes the node and edge of a bulk insert and reads lists of them. Each description puts the
 * required ids ahead of the members shared with the batch payloads.
 */
#include "executor/types/graph_input/graph_bulk_elements.h"

#include "executor/types/graph_input/graph_input_codecs.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

// The tuple holds the leading required members and node_members the shared ones, so a change to
// node_members also reaches GraphNodeData and moves its array places.
MORVEX_DESCRIBED_INPUT_RECORD_IN(graph_input_codecs, GraphBulkNode,
                                 cj::as_met_body(input_record<R>(kName, std::tuple(MORVEX_FIELD(node_id)),
                                                                 node_members<R>())))
MORVEX_DESCRIBED_INPUT_RECORD_IN(
    graph_input_codecs, GraphBulkEdge,
    cj::as_met_body(input_record<R>(kName, std::tuple(MORVEX_FIELD(src), MORVEX_FIELD(edge_type), MORVEX_FIELD(dst)),
                                    edge_members<R>())))

// The first failing element ends the read.
Result<std::vector<GraphBulkNode>, cj::JsonReadError> read_graph_bulk_nodes(const cj::JsonContent& value) {
  // The list is read from the same description as a single node, so both follow the same rules.
  return cj::ListKind<cj::DescribedKind<graph_input_codecs::GraphBulkNodeDescription::kValue>>::read(
      value, cj::ContentSource::buffered);
}

Result<std::vector<GraphBulkEdge>, cj::JsonReadError> read_graph_bulk_edges(const cj::JsonContent& value) {
  return cj::ListKind<cj::DescribedKind<graph_input_codecs::GraphBulkEdgeDescription::kValue>>::read(
      value, cj::ContentSource::buffered);
}

}  // namespace morvex::executor::types::graph_input
