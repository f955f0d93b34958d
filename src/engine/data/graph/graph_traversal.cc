// BFS and Dijkstra over the adjacency lists. All working state is indexed by
// position; the edge-type filter is one flag per type index, so a filter is
// probed without hashing and its construction order changes nothing.
#include "engine/data/graph/graph_traversal.h"

#include <algorithm>
#include <queue>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;

namespace {

EngineError traversal_node_not_found() {
  return EngineError::build(engine_codes::kNotFoundGraphNode, "graph node was not found in this snapshot");
}

// Which type indexes a traversal may follow.
class TraversalTypeFilter {
 public:
  TraversalTypeFilter(const GraphAdjacencyIndex& index, const GraphEdgeTypeFilter& names)
      : every_type_(!names.has_value()) {
    if (every_type_) return;
    eligible_.assign(index.edge_types().size(), 0);
    for (const auto& name : *names) {
      if (auto type = index.edge_type_index(name)) eligible_[*type] = 1;
    }
  }

  bool admits(uint64_t type_index) const { return every_type_ || eligible_[type_index] != 0; }

  // Whether a followed edge could carry a negative weight.
  bool may_meet_negative_weight(const GraphAdjacencyIndex& index) const {
    if (every_type_) return index.has_negative_weight();
    for (uint64_t type = 0; type < eligible_.size(); ++type) {
      if (eligible_[type] != 0 && index.negative_edge_type(type)) return true;
    }
    return false;
  }

 private:
  bool every_type_;
  std::vector<uint8_t> eligible_;
};

// Calls `visit(entry)` for every admitted entry of the lists `direction`
// names for `position`, in reading order, until it returns false; returns
// false when stopped early.
template <class Visit>
bool for_each_followed_entry(const GraphAdjacencyIndex& index, const TraversalTypeFilter& filter, uint64_t position,
                             GraphDirection direction, Visit&& visit) {
  const GraphAdjacencyLists lists = index.lists(position, direction);
  for (auto list : {lists.first, lists.second}) {
    for (const auto& entry : list) {
      if (!filter.admits(entry.edge_type)) continue;
      if (!visit(entry)) return false;
    }
  }
  return true;
}

// How far ahead of the node being expanded the BFS asks for the lists of a
// queued node. Queued nodes lie anywhere in the index, so without it every
// expansion waits on memory; a few dozen in flight hide most of that.
constexpr size_t kBfsPrefetchDistance = 16;

constexpr size_t kBfsPrefetchLines = 8;

void prefetch_lists(const GraphAdjacencyIndex& index, uint64_t position, GraphDirection direction) {
  const GraphAdjacencyLists lists = index.lists(position, direction);
  for (auto list : {lists.first, lists.second}) {
    // Every cache line of a list up to a bound; a longer list is read in
    // order, which the hardware's own prefetch follows.
    const char* begin = reinterpret_cast<const char*>(list.data());
    const char* end = begin + std::min(list.size_bytes(), kBfsPrefetchLines * 64);
    for (const char* line = begin; line < end; line += 64) __builtin_prefetch(line);
  }
}

// A frontier entry of Dijkstra: distance, then position, smaller first. Two
// distances neither smaller nor greater than each other fall to the position.
struct SsspFrontierEntry {
  double distance;
  uint64_t position;
};

struct SsspFrontierLater {
  bool operator()(const SsspFrontierEntry& a, const SsspFrontierEntry& b) const {
    if (a.distance < b.distance) return false;
    if (a.distance > b.distance) return true;
    return a.position > b.position;
  }
};

}  // namespace

diagnostics::EngineResult<GraphBfsResult> bfs(const GraphAdjacencyIndex& index, const GraphNodeId& start,
                                              const GraphBfsOptions& options) {
  const auto start_position = index.node_position(start);
  if (!start_position) return std::unexpected(traversal_node_not_found());
  const TraversalTypeFilter filter(index, options.edge_types);
  const uint64_t n = index.node_count();

  GraphBfsResult result;
  result.depths.assign(n, std::nullopt);
  std::vector<uint8_t> seen(n, 0);
  // A FIFO queue of (position, depth); each node enters it at most once.
  std::vector<std::pair<uint64_t, uint64_t>> queue;
  size_t head = 0;
  seen[*start_position] = 1;
  queue.emplace_back(*start_position, 0);
  while (head < queue.size()) {
    if (head + kBfsPrefetchDistance < queue.size()) {
      prefetch_lists(index, queue[head + kBfsPrefetchDistance].first, options.direction);
    }
    const auto [p, d] = queue[head++];
    if (options.max_nodes && result.visited.size() >= *options.max_nodes) {
      result.truncated = true;
      break;
    }
    result.visited.push_back(p);
    result.depths[p] = d;
    if (d >= options.max_depth) {
      // Not expanded: truncated only when something unseen lies beyond.
      const bool all_seen =
          for_each_followed_entry(index, filter, p, options.direction,
                                  [&seen](const GraphAdjacencyEdge& entry) { return seen[entry.neighbor] != 0; });
      if (!all_seen) result.truncated = true;
      continue;
    }
    for_each_followed_entry(index, filter, p, options.direction, [&](const GraphAdjacencyEdge& entry) {
      if (seen[entry.neighbor] != 0) return true;
      seen[entry.neighbor] = 1;
      result.edges.push_back(GraphTraversalEdge{p, entry.neighbor, entry.edge_type, entry.weight});
      queue.emplace_back(entry.neighbor, d + 1);
      return true;
    });
  }
  // Nodes queued but never recorded (the node limit stopped the run) keep no tree edge.
  std::erase_if(result.edges, [&result](const GraphTraversalEdge& edge) { return !result.depths[edge.dst]; });
  return result;
}

diagnostics::EngineResult<GraphSsspResult> sssp_with(const GraphAdjacencyIndex& index, const GraphNodeId& source,
                                                     const GraphSsspOptions& options) {
  const auto source_position = index.node_position(source);
  if (!source_position) return std::unexpected(traversal_node_not_found());
  const TraversalTypeFilter filter(index, options.edge_types);
  if (filter.may_meet_negative_weight(index)) {
    return std::unexpected(EngineError::build(engine_codes::kFailedPreconditionGraphNegativeWeight,
                                              "shortest-path distances require non-negative edge weights"));
  }
  const uint64_t n = index.node_count();

  GraphSsspResult result;
  result.source = *source_position;
  result.distances.assign(n, std::nullopt);
  result.predecessors.assign(n, std::nullopt);
  std::vector<uint8_t> settled(n, 0);
  // Lazy deletion: a node may be queued several times; stale entries are
  // skipped when taken.
  std::priority_queue<SsspFrontierEntry, std::vector<SsspFrontierEntry>, SsspFrontierLater> frontier;
  result.distances[*source_position] = 0.0;
  frontier.push(SsspFrontierEntry{0.0, *source_position});
  while (!frontier.empty()) {
    const SsspFrontierEntry least = frontier.top();
    frontier.pop();
    const uint64_t u = least.position;
    if (settled[u] != 0) continue;
    settled[u] = 1;
    for_each_followed_entry(index, filter, u, options.direction, [&](const GraphAdjacencyEdge& entry) {
      const double candidate = entry.weight + least.distance;
      auto& known = result.distances[entry.neighbor];
      if (!known || *known > candidate) {
        known = candidate;
        result.predecessors[entry.neighbor] = u;
        frontier.push(SsspFrontierEntry{candidate, entry.neighbor});
      }
      return true;
    });
  }
  return result;
}

}  // namespace morvex::engine::data::graph
