/*
 * Describes the node and edge payloads of a batch write from the shared member lists.
 */
#include "executor/types/graph_input/graph_element_data.h"

#include "executor/types/graph_input/graph_input_codecs.h"

namespace morvex::executor::types::graph_input {

// The empty tuple adds no leading member, so an array starts with `properties`.
MORVEX_DESCRIBED_INPUT_RECORD_IN(graph_input_codecs, GraphNodeData,
                                 common::result_record(input_record<R>(kName, std::tuple(), node_members<R>())))
MORVEX_DESCRIBED_INPUT_RECORD_IN(graph_input_codecs, GraphEdgeData,
                                 common::result_record(input_record<R>(kName, std::tuple(), edge_members<R>())))

}  // namespace morvex::executor::types::graph_input
