// GraphEdgeRowWriter: the forward and reverse rows of many edges of one graph,
// byte for byte those GraphWritePlanner::plan_edge_put writes for each edge
// alone. A load writes a million edges into one graph, and the parts of their
// rows that the graph fixes (the keys' space and graph, the record's opening)
// or that few edges vary (the edge type, the weight's text) were laid down
// again for every edge; here they are laid down once and copied.
//
// A plain value used by one write on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/branch.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/kv/product_space.h"

namespace morvex::engine::data::graph {

class GraphEdgeRowWriter {
 public:
  GraphEdgeRowWriter(const kv::ProductSpace& space, const GraphName& graph, core::BranchId branch);

  // Puts the edge's forward row, then its reverse row, into `plan`.
  void put(const GraphNodeId& source, const GraphEdgeType& edge_type, const GraphNodeId& destination,
           const GraphEdgeData& data, MutationMap& plan);

 private:
  // The record's text after the destination: the weight and the absent
  // properties, for the weights met most recently.
  const std::string& weight_tail(double weight);
  std::vector<uint8_t> record(const GraphNodeId& source, const GraphEdgeType& edge_type,
                              const GraphNodeId& destination, const GraphEdgeData& data);

  struct WeightTail {
    uint64_t bits = 0;
    std::string text;
  };
  static constexpr size_t kWeightTails = 8;

  const GraphName& graph_;
  core::BranchId branch_;
  std::vector<uint8_t> forward_prefix_;
  std::vector<uint8_t> reverse_prefix_;
  bool graph_plain_ = false;
  // The version byte and the record's text up to the source.
  std::string record_head_;
  // The last edge type met, and when it is plain the record's text between
  // the source and the destination.
  std::string edge_type_;
  bool edge_type_plain_ = false;
  std::string type_middle_;
  std::array<WeightTail, kWeightTails> weight_tails_{};
  size_t weight_tails_held_ = 0;
  size_t next_weight_tail_ = 0;
};

}  // namespace morvex::engine::data::graph
