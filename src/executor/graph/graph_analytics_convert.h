// The converters of the graph analytics commands: the personalization map of
// a PageRank command into the engine's weights, and the algorithms' answers,
// which speak in node positions and edge-type indexes of one adjacency index,
// back into result records keyed by node id. A position the index does not
// hold never fails a command: it maps to an empty id (visited nodes, the
// source, depth keys, edge types), to the node's own id (components and
// labels) or to no entry (predecessors).
//
// API:
//   engine_graph_personalization(map)         keys validated in ascending order, first failure wins
//   representative_map(index, labels)         node id -> id of the node at its label position
//   graph_bfs_output(index, start, result), graph_sssp_output(index, direction, result),
//   graph_wcc_output(index, components), graph_lcc_output(index, coefficients),
//   graph_cdlp_output(index, labels), graph_pagerank_output(index, result, personalized)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/data/graph/graph_adjacency_index.h"
#include "engine/data/graph/graph_components.h"
#include "engine/data/graph/graph_pagerank.h"
#include "engine/data/graph/graph_traversal.h"
#include "executor/error/executor_error.h"
#include "executor/output/output.h"
#include "executor/types/graph/graph_node_maps.h"

namespace morvex::executor::executor {

namespace engine_graph = engine::data::graph;

error::ExecutorResult<engine_graph::GraphPersonalization> engine_graph_personalization(
    std::map<std::string, double> personalization);

types::graph::NodeTextMap representative_map(const engine_graph::GraphAdjacencyIndex& index,
                                             const std::vector<uint64_t>& labels);

output::Output graph_bfs_output(const engine_graph::GraphAdjacencyIndex& index, const engine_graph::GraphNodeId& start,
                                const engine_graph::GraphBfsResult& result);
output::Output graph_sssp_output(const engine_graph::GraphAdjacencyIndex& index,
                                 engine_graph::GraphDirection direction, const engine_graph::GraphSsspResult& result);
output::Output graph_wcc_output(const engine_graph::GraphAdjacencyIndex& index,
                                const engine_graph::GraphComponents& components);
output::Output graph_lcc_output(const engine_graph::GraphAdjacencyIndex& index,
                                const std::vector<double>& coefficients);
output::Output graph_cdlp_output(const engine_graph::GraphAdjacencyIndex& index, const std::vector<uint64_t>& labels);
output::Output graph_pagerank_output(const engine_graph::GraphAdjacencyIndex& index,
                                     const engine_graph::GraphPageRankResult& result, bool personalized);

}  // namespace morvex::executor::executor
