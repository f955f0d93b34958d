// The graph metadata row (its presence is what makes a graph exist) and the
// count arithmetic used whenever it is rewritten:
//
//   0x01 {"graph":str,"created":{"version":u64,"timestamp":u64},
//         "counts":{"nodes":u64,"edges":u64},"deleting":true,"importing":true}
//
// "created" and "counts" are left out when absent, the two flags when false.
// Readers take null for an absent "created"/"counts", a missing flag as
// false, and the array forms (the metadata array needs only the graph).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/data/graph/graph_names.h"

namespace morvex::engine::data::graph {

struct GraphCommitPoint {
  uint64_t version = 0;
  uint64_t timestamp = 0;

  bool operator==(const GraphCommitPoint&) const = default;
};

struct GraphCounts {
  uint64_t nodes = 0;
  uint64_t edges = 0;

  // The counts after a write's deltas; a result below 0 or above 2^64 - 1
  // means the stored counts and the rows disagree, and is refused as
  // data_loss.engine.graph_metadata rather than stored wrapped.
  diagnostics::EngineResult<GraphCounts> adjusted(int64_t node_delta, int64_t edge_delta) const;

  bool operator==(const GraphCounts&) const = default;
};

struct StoredGraphMetadata {
  GraphName graph;
  std::optional<GraphCommitPoint> created;
  std::optional<GraphCounts> counts;
  bool deleting = false;
  bool importing = false;

  bool operator==(const StoredGraphMetadata&) const = default;
};

std::vector<uint8_t> encode_graph_metadata_record(const StoredGraphMetadata& record);
// `graph` is the name from the row key (or the name looked up).
diagnostics::EngineResult<StoredGraphMetadata> decode_graph_metadata_record(const GraphName& graph,
                                                                            std::span<const uint8_t> value);

}  // namespace morvex::engine::data::graph
