// Bulk insert: everything is validated before the first commit (binding
// targets, the frozen ontology, every edge's endpoints in the input or in
// storage), then nodes and afterwards edges are upserted in chunks, each one
// commit holding its rows and the graph's metadata row, which stays marked
// importing until the last chunk commits. A later chunk reads what earlier
// ones committed; within a chunk a repeated node is planned against its
// earlier occurrence, so no type-index or binding row of a superseded
// occurrence is left behind.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/data/graph/graph_adjacency_load.h"
#include "engine/data/graph/graph_binding_check.h"
#include "engine/data/graph/graph_edge_row_writer.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_writes.h"

namespace morvex::engine::data::graph {

namespace {

// Input positions by a hash of the element they name, open-addressed, each
// slot keeping a tag of the hash beside the position: a load meets its table
// for every edge and a million random probes miss the cache, so a probe is
// one slot and a mismatch one integer compare, never a read of the element.
// A slot is two 32-bit words while every position fits one (any load short
// of four billion items), two 64-bit words past that: a million-edge load's
// table is 16 MB instead of 32, and each probe touches half the lines.
class HashedPositions {
 public:
  static constexpr size_t kFree = 0;

  // Room for `capacity` positions, each below `positions`.
  HashedPositions(size_t capacity, size_t positions) {
    size_t slots = 16;
    while (slots < capacity * 2) slots *= 2;
    if (positions < std::numeric_limits<uint32_t>::max()) {
      narrow_.resize(slots);
    } else {
      wide_.resize(slots);
    }
    mask_ = slots - 1;
  }

  static size_t spread(size_t hash) { return hash * 0x9E3779B97F4A7C15ULL >> 7; }

  // The input position (+ 1) of the slot holding `hash` at a position
  // `same` accepts, or kFree; `at` is left at that slot, or at the free slot
  // where such a position would go.
  template <class Same>
  size_t find(size_t hash, Same same, size_t& at) const {
    return narrow_.empty() ? probe(wide_, hash, same, at) : probe(narrow_, hash, same, at);
  }

  // Asks for the line of the first slot `hash` probes, so that a find a few
  // items later meets it in the cache.
  void prefetch(size_t hash) const {
    if (narrow_.empty()) {
      __builtin_prefetch(&wide_[hash & mask_]);
    } else {
      __builtin_prefetch(&narrow_[hash & mask_]);
    }
  }
  // The input position (+ 1) the first slot `hash` probes holds, kFree when
  // none: where a find is likeliest to end, unchecked.
  size_t first_position(size_t hash) const {
    return narrow_.empty() ? static_cast<size_t>(wide_[hash & mask_].position)
                           : static_cast<size_t>(narrow_[hash & mask_].position);
  }

  // Fills (or overwrites) the slot `find` left at with `position` + 1.
  void set(size_t at, size_t hash, size_t position) {
    if (narrow_.empty()) {
      wide_[at] = WideSlot{tag<uint64_t>(hash), position + 1};
    } else {
      narrow_[at] = NarrowSlot{tag<uint32_t>(hash), static_cast<uint32_t>(position + 1)};
    }
  }

 private:
  template <class Word>
  struct Slot {
    Word tag = 0;
    Word position = 0;  // input position + 1; 0 is free
  };
  using NarrowSlot = Slot<uint32_t>;
  using WideSlot = Slot<uint64_t>;

  // The low bits pick the first slot, so a narrow tag takes bits above those
  // of any table short of 2^25 slots; spread() leaves the top 7 bits clear.
  template <class Word>
  static Word tag(size_t hash) {
    return static_cast<Word>(sizeof(Word) == sizeof(size_t) ? hash : hash >> 25);
  }

  template <class S, class Same>
  size_t probe(const std::vector<S>& slots, size_t hash, Same same, size_t& at) const {
    using Word = decltype(S::tag);
    const Word wanted = tag<Word>(hash);
    for (at = hash & mask_;; at = (at + 1) & mask_) {
      const S& slot = slots[at];
      if (slot.position == 0) return kFree;
      if (slot.tag == wanted && same(static_cast<size_t>(slot.position) - 1)) return slot.position;
    }
  }

  std::vector<NarrowSlot> narrow_;
  std::vector<WideSlot> wide_;
  size_t mask_ = 0;
};

// A set of input edges by (source, type, destination), holding their
// positions in the input: a load asks whether it met an edge before for
// every edge.
class BulkEdgeOccurrences {
 public:
  BulkEdgeOccurrences(const std::vector<GraphBulkEdge>& edges, size_t capacity)
      : edges_(edges), slots_(capacity, edges.size()) {}

  // True when no edge alike was inserted before; `h` is hash(the edge).
  bool insert(size_t position, size_t h) {
    const GraphBulkEdge& edge = edges_[position];
    size_t at = 0;
    if (slots_.find(h, [&](size_t held) { return same(edges_[held], edge); }, at) != HashedPositions::kFree)
      return false;
    slots_.set(at, h, position);
    return true;
  }
  void prefetch(size_t h) const { slots_.prefetch(h); }

  static size_t hash(const GraphBulkEdge& edge) {
    const std::hash<std::string_view> text_hash;
    size_t h = text_hash(edge.source.as_str());
    h = h * 0x9E3779B97F4A7C15ULL ^ text_hash(edge.edge_type.as_str());
    return HashedPositions::spread(h * 0x9E3779B97F4A7C15ULL ^ text_hash(edge.destination.as_str()));
  }

 private:
  static bool same(const GraphBulkEdge& a, const GraphBulkEdge& b) {
    return a.source.as_str() == b.source.as_str() && a.destination.as_str() == b.destination.as_str() &&
           a.edge_type.as_str() == b.edge_type.as_str();
  }

  const std::vector<GraphBulkEdge>& edges_;
  HashedPositions slots_;
};

// The load's own nodes by id, the last occurrence of an id winning; every
// edge looks up both its endpoints here.
class BulkInputNodes {
 public:
  explicit BulkInputNodes(const std::vector<GraphBulkNode>& nodes)
      : nodes_(nodes), slots_(nodes.size(), nodes.size()) {}

  // The position (+ 1) of the id's occurrence it replaces, kFree for its first.
  size_t insert_or_assign(size_t position) {
    const std::string_view id = nodes_[position].node_id.as_str();
    const size_t h = hash(id);
    size_t at = 0;
    const size_t earlier = slots_.find(h, [&](size_t held) { return nodes_[held].node_id.as_str() == id; }, at);
    slots_.set(at, h, position);
    return earlier;
  }

  // The data of the last occurrence of `id`, whose hash is `h`, or null when
  // the load has none.
  const GraphNodeData* find(std::string_view id, size_t h) const {
    size_t at = 0;
    const size_t held = slots_.find(h, [&](size_t other) { return nodes_[other].node_id.as_str() == id; }, at);
    return held == HashedPositions::kFree ? nullptr : &nodes_[held - 1].data;
  }
  // The two reads a find makes, asked for ahead: the slot, and (once the
  // slot has arrived) the node it names, whose id the find compares.
  void prefetch_slot(size_t h) const { slots_.prefetch(h); }
  void prefetch_node(size_t h) const {
    if (const size_t held = slots_.first_position(h); held != HashedPositions::kFree)
      __builtin_prefetch(&nodes_[held - 1]);
  }

  static size_t hash(std::string_view id) { return HashedPositions::spread(std::hash<std::string_view>{}(id)); }

 private:

  const std::vector<GraphBulkNode>& nodes_;
  HashedPositions slots_;
};

// The chunk boundaries [begin, end) of `count` items.
std::vector<std::pair<size_t, size_t>> graph_bulk_chunks(size_t count, uint64_t chunk_size) {
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t begin = 0; begin < count; begin += chunk_size) {
    chunks.emplace_back(begin, std::min<size_t>(count, begin + chunk_size));
  }
  return chunks;
}

}  // namespace

EngineResult<GraphBulkInsertOutcome> GraphWrites::bulk_insert(const GraphName& graph,
                                                               const std::vector<GraphBulkNode>& nodes,
                                                               const std::vector<GraphBulkEdge>& edges,
                                                               std::optional<uint64_t> chunk_size) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_graph_with_selector(record, graph, read_latest()));
  GraphBulkInsertOutcome outcome{std::nullopt, graph, 0, 0, 0};
  if (nodes.empty() && edges.empty()) return outcome;
  const uint64_t chunk = settle_graph_bulk_chunk_size(chunk_size);
  MORVEX_ASSIGN_OR_RETURN(auto ontology, store_.frozen_ontology(record, graph));

  // Before validation, since the index it starts from names the stored nodes.
  GraphAdjacencyLoadTracker adjacency = GraphAdjacencyLoadTracker::start(store_, record, graph);
  // Validation: nothing is written until all of it passes. Every edge looks
  // up both endpoints, so the lookups hash rather than search a tree and
  // hand out the node's data in place rather than a copy of it.
  BulkInputNodes input_nodes(nodes);
  // Each node's previous occurrence in the input (+ 1), HashedPositions::kFree for none.
  std::vector<size_t> earlier_occurrence(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const GraphBulkNode& node = nodes[i];
    if (node.data.binding) MORVEX_TRY(validate_binding_target(store_.view().branch().as_str(), node.data.binding->target));
    if (ontology) MORVEX_TRY(ontology->validate_node(node.data));
    earlier_occurrence[i] = input_nodes.insert_or_assign(i);
  }
  // Endpoints found only in storage; node-based, so a held pointer stays valid.
  std::unordered_map<std::string, std::optional<GraphNodeData>> stored_endpoints;
  // Without a frozen ontology an endpoint's data is never looked at, only
  // whether it is there: the tracked index of the graph at this head knows
  // that of every stored node, where a load in several commands would
  // otherwise read each stored endpoint's row once per command.
  static const GraphNodeData kStoredNode;
  const GraphAdjacencyIndex* stored_nodes = ontology ? nullptr : adjacency.base();
  auto endpoint = [&](const GraphNodeId& node_id, size_t h) -> EngineResult<const GraphNodeData*> {
    if (const GraphNodeData* found = input_nodes.find(node_id.as_str(), h)) return found;
    if (stored_nodes != nullptr) return stored_nodes->node_position(node_id.as_str()) ? &kStoredNode : nullptr;
    auto known = stored_endpoints.find(node_id.as_str());
    if (known == stored_endpoints.end()) {
      MORVEX_ASSIGN_OR_RETURN(auto stored, store_.node_record_with_selector(record, graph, node_id, read_latest()));
      std::optional<GraphNodeData> data;
      if (stored) data = std::move(stored->data);
      known = stored_endpoints.emplace(node_id.as_str(), std::move(data)).first;
    }
    return known->second ? &*known->second : nullptr;
  };
  // A million edges probe a table and a node list far larger than the
  // cache, two misses in a row per endpoint. So each endpoint is hashed
  // kProbeAhead edges early and its slot asked for, and half as many edges
  // early, the slot having arrived, the node it names.
  constexpr size_t kProbeAhead = 16;
  struct EndpointHashes {
    size_t source = 0;
    size_t destination = 0;
  };
  std::array<EndpointHashes, kProbeAhead> ahead{};
  auto hash_ahead = [&](size_t i) {
    EndpointHashes& slot = ahead[i % kProbeAhead];
    slot.source = BulkInputNodes::hash(edges[i].source.as_str());
    slot.destination = BulkInputNodes::hash(edges[i].destination.as_str());
    input_nodes.prefetch_slot(slot.source);
    input_nodes.prefetch_slot(slot.destination);
  };
  for (size_t i = 0; i < std::min(edges.size(), kProbeAhead); ++i) hash_ahead(i);
  for (size_t i = 0; i < edges.size(); ++i) {
    const GraphBulkEdge& edge = edges[i];
    const EndpointHashes hashes = ahead[i % kProbeAhead];
    if (i + kProbeAhead < edges.size()) hash_ahead(i + kProbeAhead);
    if (i + kProbeAhead / 2 < edges.size()) {
      const EndpointHashes& nearer = ahead[(i + kProbeAhead / 2) % kProbeAhead];
      input_nodes.prefetch_node(nearer.source);
      input_nodes.prefetch_node(nearer.destination);
    }
    MORVEX_ASSIGN_OR_RETURN(const GraphNodeData* source, endpoint(edge.source, hashes.source));
    MORVEX_ASSIGN_OR_RETURN(const GraphNodeData* destination, endpoint(edge.destination, hashes.destination));
    if (source == nullptr || destination == nullptr) return std::unexpected(missing_edge_endpoint());
    if (ontology) MORVEX_TRY(ontology->validate_edge(edge.edge_type, *source, *destination));
  }

  const auto node_chunks = graph_bulk_chunks(nodes.size(), chunk);
  const auto edge_chunks = graph_bulk_chunks(edges.size(), chunk);
  const size_t total_chunks = node_chunks.size() + edge_chunks.size();
  auto commit_chunk = [&](MutationMap rows, int64_t node_delta, int64_t edge_delta) -> EngineResult<void> {
    const bool more_follow = outcome.commits + 1 < total_chunks;
    MORVEX_ASSIGN_OR_RETURN(auto metadata,
                            store_.metadata_mutation_marking(record, graph, node_delta, edge_delta, more_follow));
    auto& metadata_put = std::get<persistence::RowPut>(metadata);
    rows.put(std::move(metadata_put.address), std::move(metadata_put.value));
    adjacency.before_commit(store_, record);
    MORVEX_ASSIGN_OR_RETURN(auto receipt, store_.commit_batch_maintaining(record, std::move(rows).into_mutations(), 1));
    adjacency.committed(receipt.version.get());
    outcome.commit = receipt;
    ++outcome.commits;
    return {};
  };

  // Whether a node of a chunk is stored takes a read, unless the graph is
  // known to hold no node row but those this load wrote: its counts said no
  // node when the load began, and the branch head is still the version the
  // load's last commit left (another writer between chunks moves it). Then
  // a node's stored record is its previous occurrence in the input, if any.
  bool nodes_known = false;
  uint64_t nodes_head = 0;
  if (!nodes.empty()) {
    MORVEX_ASSIGN_OR_RETURN(auto proven, probe_.proven_node_free_head(record, graph));
    nodes_known = proven.has_value();
    nodes_head = proven.value_or(0);
  }
  for (const auto& [begin, end] : node_chunks) {
    if (nodes_known) {
      MORVEX_ASSIGN_OR_RETURN(auto head, probe_.head_version(record));
      nodes_known = head && *head == nodes_head;
    }
    MutationMap rows;
    int64_t new_nodes = 0;
    if (nodes_known) {
      for (size_t i = begin; i < end; ++i) {
        const GraphBulkNode& node = nodes[i];
        std::optional<GraphNodeRecord> stored;
        if (const size_t earlier = earlier_occurrence[i]; earlier != HashedPositions::kFree) {
          stored = GraphNodeRecord{graph, node.node_id, nodes[earlier - 1].data};
        } else {
          ++new_nodes;
        }
        planner_.plan_node_upsert(record, graph, node.node_id, stored, node.data, rows);
      }
      MORVEX_TRY(commit_chunk(std::move(rows), new_nodes, 0));
      nodes_head = outcome.commit->version.get();
      continue;
    }
    // The chunk's own view: what storage held, then each occurrence planned.
    std::map<GraphNodeId, std::optional<GraphNodeRecord>> chunk_view;
    for (size_t i = begin; i < end; ++i) {
      const GraphBulkNode& node = nodes[i];
      auto known = chunk_view.find(node.node_id);
      if (known == chunk_view.end()) {
        MORVEX_ASSIGN_OR_RETURN(auto stored, store_.node_record_with_selector(record, graph, node.node_id, read_latest()));
        if (!stored) ++new_nodes;
        known = chunk_view.emplace(node.node_id, std::move(stored)).first;
      }
      planner_.plan_node_upsert(record, graph, node.node_id, known->second, node.data, rows);
      known->second = GraphNodeRecord{graph, node.node_id, node.data};
    }
    MORVEX_TRY(commit_chunk(std::move(rows), new_nodes, 0));
  }

  // Whether an edge of a chunk is new takes a stored row's read, unless the
  // graph is known to hold no edge row but those this load wrote: proven
  // once by a bounded scan, and kept only while the branch head is the
  // version the last commit seen left, since any other commit on the branch
  // (another writer between chunks) moves it. Then an edge is new exactly
  // when the load did not meet it before.
  // A flag and a version rather than an optional: g++ 12 reports the
  // inlined optional comparisons of this loop as reads of an unset payload.
  bool head_known = false;
  uint64_t known_head = 0;
  if (!edges.empty()) {
    MORVEX_ASSIGN_OR_RETURN(auto proven, probe_.proven_edge_free_head(record, graph, edges.size()));
    head_known = proven.has_value();
    known_head = proven.value_or(0);
  }
  std::optional<BulkEdgeOccurrences> load_edges;
  if (head_known) load_edges.emplace(edges, edges.size());
  GraphEdgeRowWriter edge_rows(store_.space(), graph, record.storage_branch_id);
  for (const auto& [begin, end] : edge_chunks) {
    if (head_known) {
      MORVEX_ASSIGN_OR_RETURN(auto head, probe_.head_version(record));
      if (!head || *head != known_head) {
        head_known = false;
        load_edges.reset();
      }
    }
    MutationMap rows;
    rows.reserve(kGraphBulkRowsPerEdge * (end - begin) + 1);
    std::optional<BulkEdgeOccurrences> chunk_edges;
    if (!load_edges) chunk_edges.emplace(edges, end - begin);
    BulkEdgeOccurrences& met = load_edges ? *load_edges : *chunk_edges;
    int64_t new_edges = 0;
    // The set is as large as the load: each edge's slot is asked for a few
    // edges early, as the endpoints' were.
    std::array<size_t, kProbeAhead> edge_hashes{};
    auto edge_hash_ahead = [&](size_t i) {
      const size_t h = BulkEdgeOccurrences::hash(edges[i]);
      edge_hashes[i % kProbeAhead] = h;
      met.prefetch(h);
    };
    for (size_t i = begin; i < std::min(end, begin + kProbeAhead); ++i) edge_hash_ahead(i);
    for (size_t i = begin; i < end; ++i) {
      const GraphBulkEdge& edge = edges[i];
      const size_t edge_hash = edge_hashes[i % kProbeAhead];
      if (i + kProbeAhead < end) edge_hash_ahead(i + kProbeAhead);
      if (met.insert(i, edge_hash)) {
        if (head_known) {
          ++new_edges;
        } else {
          MORVEX_ASSIGN_OR_RETURN(auto stored,
                                  store_.edge_record(record, graph, edge.source, edge.edge_type, edge.destination));
          if (!stored) ++new_edges;
        }
      }
      edge_rows.put(edge.source, edge.edge_type, edge.destination, edge.data, rows);
    }
    MORVEX_TRY(commit_chunk(std::move(rows), 0, new_edges));
    if (head_known) known_head = outcome.commit->version.get();
  }

  adjacency.finish(store_, record, graph, nodes, edges);
  outcome.nodes_inserted = nodes.size();
  outcome.edges_inserted = edges.size();
  return outcome;
}

}  // namespace morvex::engine::data::graph
