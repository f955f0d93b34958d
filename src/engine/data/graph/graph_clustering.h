// The local clustering coefficient of every node of a finished adjacency
// index. A node's neighbourhood N(v) is the set of positions on its outgoing
// and incoming lists, itself excluded: membership is all that counts, so
// parallel edges, edges in both directions and self-loops change nothing.
// The coefficient is the number of linked unordered pairs of N(v) divided by
// k(k-1)/2 (k = |N(v)|), both counted exactly as integers; 0.0 when k < 2.
//
// A pure function of the index; any number of threads may run it on one index.
#pragma once

#include <vector>

#include "engine/data/graph/graph_adjacency_index.h"

namespace morvex::engine::data::graph {

// One coefficient per node position, each in [0, 1].
std::vector<double> lcc(const GraphAdjacencyIndex& index);

}  // namespace morvex::engine::data::graph
