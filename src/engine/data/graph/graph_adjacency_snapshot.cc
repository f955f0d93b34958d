// The scan behind an adjacency index: node keys only (the value is not read),
// then forward edge rows, streamed from the storage rather than copied out
// as a whole. An edge row in the writer's own plain form is read
// off its bytes (graph_edge_topology_reader.h); any other row, and the first
// row of each edge type, goes through the store's own decoder, so a damaged
// row is reported as it is everywhere else.
#include "engine/data/graph/graph_adjacency_snapshot.h"

#include <array>
#include <optional>
#include <set>

#include "engine/data/graph/graph_change_probe.h"
#include "engine/data/graph/graph_edge_topology_reader.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

namespace {

// An edge row read ahead of its turn: its fast reading, if it has one, and
// the hash of its target's id.
struct EdgeLookahead {
  std::optional<GraphEdgeTopology> fast;
  uint64_t dst_hash = 0;
};
constexpr size_t kEdgeLookahead = 16;

EngineResult<GraphAdjacencyIndex> build_adjacency_index(const GraphStore& store,
                                                        const branch::BranchCatalogRecord& record,
                                                        const GraphName& graph, GraphAdjacencyBudget budget,
                                                        const ReadSelector& selector) {
  GraphAdjacencyIndexBuilder builder(graph, budget);
  {
    // Only the key is read, off the storage's own bytes: copying each row
    // out first cost two allocations a node for a value nobody reads. The
    // first row's error waits for the scan's end, so a failing scan is
    // reported ahead of it, as when every row was read before any was added.
    EngineResult<void> added;
    MORVEX_TRY(store.node_rows_each(record, graph, selector, [&](const persistence::PersistenceReadRowView& row) {
      if (!added || row.tombstone) return true;
      auto key = persistence::decode_graph_node_key(store.space(), row.key);
      if (!key) {
        added = std::unexpected(std::move(key).error());
      } else {
        added = builder.add_node(std::move(key->node));
      }
      return true;
    }));
    MORVEX_TRY(added);
  }
  builder.finish_nodes();
  const GraphEdgeTopologyReader reader(store.space(), graph);
  // Types some row of this scan carried through the full decoder: their
  // text is a valid edge type.
  std::vector<GraphEdgeType> checked_types;
  const GraphEdgeType* last_type = nullptr;
  // Rows come in key order, so one source's edges follow each other. Owned:
  // the row it came from is overwritten in the ring below.
  std::string last_src;
  std::optional<uint64_t> last_src_position;
  // The scan hands each row over only while it visits it, so rows are copied
  // into a ring whose buffers are reused (nothing is allocated once the ring
  // is warm). Targets lie anywhere in the id table: each row is read
  // kEdgeLookahead rows before its turn, its target's slot asked for then and
  // the node that slot names half way, so the lookup finds both in cache.
  const GraphAdjacencyIndex& positions = builder.positions();
  constexpr size_t kRing = 2 * kEdgeLookahead;
  std::array<PersistenceReadRow, kRing> rows;
  std::array<EdgeLookahead, kRing> ahead;
  auto add = [&](size_t i) -> EngineResult<void> {
    const PersistenceReadRow& row = rows[i % kRing];
    if (row.tombstone) return {};
    if (const auto& fast = ahead[i % kRing].fast) {
      if (last_type == nullptr || last_type->as_str() != fast->edge_type) {
        last_type = nullptr;
        for (const auto& type : checked_types) {
          if (type.as_str() == fast->edge_type) last_type = &type;
        }
      }
      if (last_type != nullptr) {
        if (fast->src != last_src || !last_src_position) {
          last_src.assign(fast->src);
          last_src_position = builder.node_position(fast->src);
        }
        const auto target = positions.node_position_hashed(fast->dst, ahead[i % kRing].dst_hash);
        // Both ids are node ids, hence valid; an unknown one takes the full
        // path below, which reports it.
        if (last_src_position && target) {
          return builder.add_edge_at(*last_src_position, *last_type, *target, fast->weight);
        }
      }
    }
    MORVEX_ASSIGN_OR_RETURN(auto edge, store.edge_record_from_forward_row(row));
    MORVEX_TRY(builder.add_edge(edge.src, edge.edge_type, edge.dst, edge.data.weight()));
    bool known = false;
    for (const auto& type : checked_types) known = known || type.as_str() == edge.edge_type.as_str();
    if (!known) {
      // Reallocation would leave last_type dangling.
      checked_types.push_back(std::move(edge.edge_type));
      last_type = nullptr;
    }
    return {};
  };
  size_t arrived = 0;
  // The first row's error; the scan still runs to its end, so a failing scan
  // is reported ahead of it, as when every row was read before any was added.
  EngineResult<void> added;
  MORVEX_TRY(store.edge_rows_each(record, graph, selector, [&](const persistence::PersistenceReadRowView& view) {
    if (!added) return true;
    const size_t slot = arrived % kRing;
    view.copy_into(rows[slot]);
    EdgeLookahead& looked = ahead[slot];
    looked.fast.reset();
    if (!rows[slot].tombstone) looked.fast = reader.read(rows[slot]);
    if (looked.fast) {
      looked.dst_hash = positions.position_hash(looked.fast->dst);
      positions.prefetch_slot(looked.dst_hash);
    }
    if (arrived >= kEdgeLookahead / 2) {
      if (const EdgeLookahead& half = ahead[(arrived - kEdgeLookahead / 2) % kRing]; half.fast) {
        positions.prefetch_slot_node(half.dst_hash);
      }
    }
    ++arrived;
    if (arrived > kEdgeLookahead) added = add(arrived - 1 - kEdgeLookahead);
    return true;
  }));
  MORVEX_TRY(added);
  for (size_t i = arrived > kEdgeLookahead ? arrived - kEdgeLookahead : 0; i < arrived; ++i) MORVEX_TRY(add(i));
  return std::move(builder).finish();
}

EngineResult<void> within_budget(const GraphAdjacencyIndex& index, GraphAdjacencyBudget budget) {
  if (index.node_count() > budget.max_nodes) {
    return std::unexpected(graph_analytics_budget_exceeded(budget.max_nodes, "nodes"));
  }
  if (index.edge_count() > budget.max_edges) {
    return std::unexpected(graph_analytics_budget_exceeded(budget.max_edges, "edges"));
  }
  return {};
}

using SharedIndex = std::shared_ptr<const GraphAdjacencyIndex>;

// The index under `id` at `stamp`: the one held for it, or the one held for
// an older stamp of the same generation when no commit since touched the
// graph's rows; nothing otherwise.
EngineResult<SharedIndex> held_index(const GraphStore& store, const branch::BranchCatalogRecord& record,
                                     const GraphName& graph, GraphAdjacencyCache& cache,
                                     const GraphAdjacencyCacheId& id, const GraphAdjacencyStamp& stamp) {
  SharedIndex found = cache.lookup(id, stamp);
  if (found) return found;
  // Commits since the index was built that left the graph's rows alone
  // leave it as true as it was.
  auto held = cache.stamp_of(id);
  if (held && held->branch_generation == stamp.branch_generation && held->head_version < stamp.head_version) {
    MORVEX_ASSIGN_OR_RETURN(const bool changed,
                            GraphChangeProbe(store).graph_topology_changed_since(record, graph, held->head_version));
    if (!changed) found = cache.restamp(id, *held, stamp);
  }
  return found;
}

}  // namespace

EngineResult<GraphAdjacencyIndex> adjacency_index(const GraphStore& store, const GraphName& graph,
                                                  GraphAdjacencyBudget budget) {
  return adjacency_index_with_selector(store, graph, budget, read_latest());
}

EngineResult<GraphAdjacencyIndex> adjacency_index_at(const GraphStore& store, const GraphName& graph,
                                                     GraphAdjacencyBudget budget, core::CommitVersion version) {
  return adjacency_index_with_selector(store, graph, budget, read_at_version(version));
}

EngineResult<GraphAdjacencyIndex> adjacency_index_with_selector(const GraphStore& store, const GraphName& graph,
                                                                GraphAdjacencyBudget budget,
                                                                const ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(auto record, store.branch_record());
  MORVEX_TRY(store.require_graph_with_selector(record, graph, selector));
  return build_adjacency_index(store, record, graph, budget, selector);
}

EngineResult<std::shared_ptr<const GraphAdjacencyIndex>> shared_adjacency_index(const GraphStore& store,
                                                                               const GraphName& graph,
                                                                               GraphAdjacencyBudget budget,
                                                                               const ReadSelector& selector) {
  using Shared = std::shared_ptr<const GraphAdjacencyIndex>;
  MORVEX_ASSIGN_OR_RETURN(auto record, store.branch_record());
  MORVEX_TRY(store.require_graph_with_selector(record, graph, selector));
  GraphAdjacencyCache* cache = store.adjacency_cache();
  std::optional<uint64_t> head;
  if (cache != nullptr && !selector && !cache->bypassed()) {
    MORVEX_ASSIGN_OR_RETURN(head, GraphChangeProbe(store).head_version(record));
  }
  if (!head) {
    MORVEX_ASSIGN_OR_RETURN(auto index, build_adjacency_index(store, record, graph, budget, selector));
    return Shared(std::make_shared<const GraphAdjacencyIndex>(std::move(index)));
  }

  const GraphAdjacencyCacheId id{record.storage_branch_id, store.space().as_str(), graph.as_str()};
  const GraphAdjacencyStamp stamp{record.generation, *head};
  MORVEX_ASSIGN_OR_RETURN(Shared found, held_index(store, record, graph, *cache, id, stamp));
  if (found) {
    MORVEX_TRY(within_budget(*found, budget));
    return found;
  }
  MORVEX_ASSIGN_OR_RETURN(auto index, build_adjacency_index(store, record, graph, budget, selector));
  auto built = std::make_shared<const GraphAdjacencyIndex>(std::move(index));
  // Stamped with the head read before the scan; the executor runs one
  // command at a time, so no commit slips in between.
  cache->insert(id, stamp, built);
  return Shared(std::move(built));
}

namespace {

// Where an index of the graph at the branch's head would be kept and the
// stamp it would bear; nothing when no cache is kept or the branch has no head.
struct HeadIndexPlace {
  GraphAdjacencyCache& cache;
  GraphAdjacencyCacheId id;
  GraphAdjacencyStamp stamp;
};

EngineResult<std::optional<HeadIndexPlace>> head_index_place(const GraphStore& store,
                                                             const branch::BranchCatalogRecord& record,
                                                             const GraphName& graph) {
  GraphAdjacencyCache* cache = store.adjacency_cache();
  if (cache == nullptr || cache->bypassed()) return std::optional<HeadIndexPlace>{};
  MORVEX_ASSIGN_OR_RETURN(auto head, GraphChangeProbe(store).head_version(record));
  if (!head) return std::optional<HeadIndexPlace>{};
  return std::optional<HeadIndexPlace>{HeadIndexPlace{
      *cache, GraphAdjacencyCacheId{record.storage_branch_id, store.space().as_str(), graph.as_str()},
      GraphAdjacencyStamp{record.generation, *head}}};
}

}  // namespace

EngineResult<std::shared_ptr<const GraphAdjacencyIndex>> cached_adjacency_index(
    const GraphStore& store, const branch::BranchCatalogRecord& record, const GraphName& graph) {
  MORVEX_ASSIGN_OR_RETURN(auto place, head_index_place(store, record, graph));
  if (!place) return SharedIndex{};
  // Only an index stamped with the head itself: proving a stale one still
  // true scans the graph's rows newer than it, and a road that never
  // rebuilds would pay that scan on every call until the next analytics.
  return place->cache.lookup(place->id, place->stamp);
}

EngineResult<std::shared_ptr<const GraphAdjacencyIndex>> proven_adjacency_index(
    const GraphStore& store, const branch::BranchCatalogRecord& record, const GraphName& graph) {
  MORVEX_ASSIGN_OR_RETURN(auto place, head_index_place(store, record, graph));
  if (!place) return SharedIndex{};
  return held_index(store, record, graph, place->cache, place->id, place->stamp);
}

}  // namespace morvex::engine::data::graph
