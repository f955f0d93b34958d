// Community detection by synchronous label propagation over a finished
// adjacency index. Every node starts with its own position as label; in each
// iteration every node takes the label most frequent among the neighbours its
// lists for the direction name (each entry counts, self-loops and parallel
// edges included; the smallest label wins a tie; a node without entries
// keeps its label), all computed from the labels the iteration started with.
// It stops when no label changed or after `max_iterations` iterations: label
// propagation need not converge (two nodes joined by one edge swap labels
// forever), so the limit is what bounds it.
//
// A pure function of the index; any number of threads may run it on one index.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/data/graph/graph_adjacency_index.h"

namespace morvex::engine::data::graph {

// One label (a node position) per node position; every node's own position
// when `max_iterations` is 0.
std::vector<uint64_t> cdlp(const GraphAdjacencyIndex& index, uint64_t max_iterations, GraphDirection direction);

}  // namespace morvex::engine::data::graph
