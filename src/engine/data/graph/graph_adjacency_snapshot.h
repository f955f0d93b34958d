// Building a GraphAdjacencyIndex from a graph's stored rows, at the latest
// state or as of a commit version: every live node row, then every live
// forward edge row, both scanned at the same read point. Reverse edge rows
// are not read (the incoming lists come from the forward rows), nor node or
// edge properties. `adjacency_index*` scan and build anew on every call, and
// a failed build leaves nothing behind; `shared_adjacency_index` reuses the
// store's cached index of the latest state while the graph is unchanged.
#pragma once

#include <memory>

#include "core/version.h"
#include "engine/data/graph/graph_adjacency_index.h"
#include "engine/data/graph/graph_store.h"

namespace morvex::engine::data::graph {

// Errors of the branch lookup, the graph check (not_found.engine.graph, before
// any scan), the scans and the row decoders come back unchanged; beyond them,
// the budget error (nodes are all added before any edge, so a graph over both
// limits names "nodes") and data_loss.engine.graph_index for an edge whose
// endpoint has no live node row.
EngineResult<GraphAdjacencyIndex> adjacency_index(const GraphStore& store, const GraphName& graph,
                                                  GraphAdjacencyBudget budget);
EngineResult<GraphAdjacencyIndex> adjacency_index_at(const GraphStore& store, const GraphName& graph,
                                                     GraphAdjacencyBudget budget, core::CommitVersion version);
EngineResult<GraphAdjacencyIndex> adjacency_index_with_selector(const GraphStore& store, const GraphName& graph,
                                                                GraphAdjacencyBudget budget,
                                                                const ReadSelector& selector);

// The same index and the same errors as adjacency_index_with_selector. For
// the latest state, with a cache on the store that is not bypassed, the
// index is the cached one when the graph has not changed since it was built
// (the budget is then checked against its counts), and a new one is kept.
// Any other read point builds a transient index.
EngineResult<std::shared_ptr<const GraphAdjacencyIndex>> shared_adjacency_index(const GraphStore& store,
                                                                               const GraphName& graph,
                                                                               GraphAdjacencyBudget budget,
                                                                               const ReadSelector& selector);

// The store's cached index of `graph` when one is held stamped with the
// latest state of `record`'s branch, else nothing; it neither restamps nor
// builds one, so a caller with a cheaper road of its own pays nothing on a
// miss. Nothing as well
// without a cache or with the cache bypassed. The caller has checked the
// graph exists.
EngineResult<std::shared_ptr<const GraphAdjacencyIndex>> cached_adjacency_index(
    const GraphStore& store, const branch::BranchCatalogRecord& record, const GraphName& graph);

// The store's cached index of `graph` at the latest state of `record`'s
// branch, as the analytics would find it: the one stamped with the head, or
// one held for an older head of the same generation that is proven still
// true and restamped; nothing when none is held (it never builds one), and
// nothing without a cache or with the cache bypassed. The caller has
// checked the graph exists.
EngineResult<std::shared_ptr<const GraphAdjacencyIndex>> proven_adjacency_index(
    const GraphStore& store, const branch::BranchCatalogRecord& record, const GraphName& graph);

}  // namespace morvex::engine::data::graph
