// GraphService: the property-graph data model over one branch and one space,
// a thin front over the parts that own each activity. A graph is its metadata
// row plus node rows, forward and reverse edge rows, type-index rows, binding
// rows and at most one ontology row (key layout in data_model_keys.h). Every
// write looks the branch up, requires the graph, reads what it depends on at
// the latest state and ends in exactly one commit that also rewrites the
// graph's metadata row with adjusted counts, so the stored counts always
// equal the live node rows and forward edge rows. Only the swept deletion of
// a large graph and the chunks of a bulk load take several commits.
//
// The service owns the one GraphStore (the view, the adjacency cache and the
// shared frame); each part it hands out borrows that store, and the write
// planner or change probe a part keeps borrows it too, so a part lives no
// longer than the expression or scope of the service it came from. Reads come
// as the plain form (latest), `_at` (as of a commit version) and
// `_with_selector` (the body). A short-lived view (see DataServiceView): no
// state between calls, one caller at a time; writers of one graph rely on the
// executor's one-command-at-a-time execution.
#pragma once

#include <utility>

#include "engine/data/data_service_view.h"
#include "engine/data/graph/graph_adjacency_cache.h"
#include "engine/data/graph/graph_bindings.h"
#include "engine/data/graph/graph_catalog.h"
#include "engine/data/graph/graph_edges.h"
#include "engine/data/graph/graph_nodes.h"
#include "engine/data/graph/graph_ontologies.h"
#include "engine/data/graph/graph_store.h"
#include "engine/data/graph/graph_writes.h"

namespace morvex::engine::data::graph {

class GraphService {
 public:
  // Without a cache every analytics command builds its adjacency index anew.
  explicit GraphService(DataServiceView view, GraphAdjacencyCache* adjacency_cache = nullptr)
      : store_(std::move(view), adjacency_cache) {}

  // The rows, readers and commit the parts share; the adjacency index builds
  // (graph_adjacency_snapshot.h) stand on it too.
  const GraphStore& store() const { return store_; }
  const kv::ProductSpace& space() const { return store_.space(); }
  // The database's adjacency indexes; none for a service without them.
  GraphAdjacencyCache* adjacency_cache() const { return store_.adjacency_cache(); }

  // Creating, deleting, listing and describing the space's graphs.
  GraphCatalog catalog() const { return GraphCatalog(store_); }
  // Node writes, point reads, listings, samples and listings by object type.
  GraphNodes nodes() const { return GraphNodes(store_); }
  // Edge writes and point reads, and a node's neighbors page by page.
  GraphEdges edges() const { return GraphEdges(store_); }
  // Many node and edge writes at once: one batch commit, or a bulk load in chunks.
  GraphWrites writes() const { return GraphWrites(store_); }
  // Nodes bound to entities of other models, and the delete policy over them.
  GraphBindings bindings() const { return GraphBindings(store_); }
  // Each graph's ontology: defining, deleting and freezing types, reading it back.
  GraphOntologies ontologies() const { return GraphOntologies(store_); }

 private:
  GraphStore store_;
};

}  // namespace morvex::engine::data::graph
