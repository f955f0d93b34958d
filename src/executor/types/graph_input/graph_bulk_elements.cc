#include "executor/types/graph_input/graph_bulk_elements.h"

#include "executor/types/graph_input/graph_input_codecs.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_bulk_elements {

namespace codecs = graph_input_codecs;

constexpr auto kGraphBulkNode = codecs::strict_input(codecs::input_record<GraphBulkNode>(
    "GraphBulkNode", std::tuple(cj::field("node_id", &GraphBulkNode::node_id)), codecs::node_members<GraphBulkNode>()));
constexpr auto kGraphBulkEdge = codecs::strict_input(codecs::input_record<GraphBulkEdge>(
    "GraphBulkEdge",
    std::tuple(cj::field("src", &GraphBulkEdge::src), cj::field("edge_type", &GraphBulkEdge::edge_type),
               cj::field("dst", &GraphBulkEdge::dst)),
    codecs::edge_members<GraphBulkEdge>()));

}  // namespace graph_bulk_elements

MORVEX_INPUT_RECORD_CODECS(GraphBulkNode, graph_bulk_elements::kGraphBulkNode)
MORVEX_INPUT_RECORD_CODECS(GraphBulkEdge, graph_bulk_elements::kGraphBulkEdge)

// The first failing element ends the read.
Result<std::vector<GraphBulkNode>, cj::JsonReadError> read_graph_bulk_nodes(const cj::JsonContent& value) {
  return cj::ListKind<cj::DescribedKind<graph_bulk_elements::kGraphBulkNode>>::read(value, cj::ContentSource::buffered);
}

Result<std::vector<GraphBulkEdge>, cj::JsonReadError> read_graph_bulk_edges(const cj::JsonContent& value) {
  return cj::ListKind<cj::DescribedKind<graph_bulk_elements::kGraphBulkEdge>>::read(value, cj::ContentSource::buffered);
}

}  // namespace morvex::executor::types::graph_input
