#include "executor/types/graph_input/graph_element_data.h"

#include "executor/types/graph_input/graph_input_codecs.h"

namespace morvex::executor::types::graph_input {

namespace graph_element_data {

namespace codecs = graph_input_codecs;

constexpr auto kGraphNodeData = codecs::lenient_input(
    codecs::input_record<GraphNodeData>("GraphNodeData", std::tuple(), codecs::node_members<GraphNodeData>()));
constexpr auto kGraphEdgeData = codecs::lenient_input(
    codecs::input_record<GraphEdgeData>("GraphEdgeData", std::tuple(), codecs::edge_members<GraphEdgeData>()));

}  // namespace graph_element_data

MORVEX_INPUT_RECORD_CODECS(GraphNodeData, graph_element_data::kGraphNodeData)
MORVEX_INPUT_RECORD_CODECS(GraphEdgeData, graph_element_data::kGraphEdgeData)

}  // namespace morvex::executor::types::graph_input
