// GraphEdgeTopologyReader: what an adjacency index needs of a stored forward
// edge row (both endpoint ids, the edge type and the weight) read straight
// off the bytes, without the general JSON parse. It only answers for a row
// in exactly the form the edge writer produces with no properties: key under
// the graph's edge prefix with three components and nothing after them, value
// 0x01 {"graph":..,"src":..,"edge_type":..,"dst":..,"weight":N,"properties":null}
// naming the key's own graph, endpoints and type, ids free of characters the
// writer escapes, and a weight the full reader would take as the same finite
// number. Anything else gets no answer, and the caller reads that row with
// the full decoder, which reports a defect exactly as everywhere else.
//
// The texts handed back view the row; the reader holds only the prefixes it
// compares against and may serve one scan at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/graph/graph_names.h"
#include "engine/data/kv/product_space.h"
#include "engine/persistence/persistence_rows.h"

namespace morvex::engine::data::graph {

struct GraphEdgeTopology {
  std::string_view src;
  std::string_view edge_type;
  std::string_view dst;
  double weight = 0.0;
};

class GraphEdgeTopologyReader {
 public:
  GraphEdgeTopologyReader(const kv::ProductSpace& space, const GraphName& graph);

  std::optional<GraphEdgeTopology> read(const persistence::PersistenceReadRow& row) const;

 private:
  std::vector<uint8_t> key_prefix_;
  // The value up to the source id's first byte: version byte, `{"graph":`, the
  // graph name as written, `,"src":"`.
  std::string value_head_;
};

// Whether `text` is a JSON number the full reader turns into `*weight`: the
// number grammar, a finite value, and no integer form whose reading could
// differ (minus zero, more digits than a double holds exactly).
bool read_plain_edge_weight(std::string_view text, double* weight);

}  // namespace morvex::engine::data::graph
