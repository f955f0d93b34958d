// Building a GraphAdjacencyIndex from a graph's stored rows, at the latest
// state or as of a commit version: every live node row, then every live
// forward edge row, both scanned at the same read point. Reverse edge rows
// are not read (the incoming lists come from the forward rows), nor node or
// edge properties. Nothing is cached: each call scans and builds anew, and
// a failed build leaves nothing behind.
#pragma once

#include "core/version.h"
#include "engine/data/graph/graph_adjacency_index.h"
#include "engine/data/graph/graph_service.h"

namespace morvex::engine::data::graph {

// Errors of the branch lookup, the graph check (not_found.engine.graph, before
// any scan), the scans and the row decoders come back unchanged; beyond them,
// the budget error (nodes are all added before any edge, so a graph over both
// limits names "nodes") and data_loss.engine.graph_index for an edge whose
// endpoint has no live node row.
EngineResult<GraphAdjacencyIndex> adjacency_index(const GraphService& service, const GraphName& graph,
                                                  GraphAdjacencyBudget budget);
EngineResult<GraphAdjacencyIndex> adjacency_index_at(const GraphService& service, const GraphName& graph,
                                                     GraphAdjacencyBudget budget, core::CommitVersion version);
EngineResult<GraphAdjacencyIndex> adjacency_index_with_selector(const GraphService& service, const GraphName& graph,
                                                                GraphAdjacencyBudget budget,
                                                                const ReadSelector& selector);

}  // namespace morvex::engine::data::graph
