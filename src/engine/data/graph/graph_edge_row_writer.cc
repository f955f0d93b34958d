/*
 * Writes the two rows of an edge into a mutation plan, for callers that put many edges of one
 * graph. Texts that repeat from edge to edge are kept: the key prefixes and record head for the
 * writer's life, the type's text until the type changes, and a few recent weights. Since put
 * updates these kept texts, threads must not share a writer without a lock.
 */
#include "engine/data/graph/graph_edge_row_writer.h"

#include <bit>

#include "core/json/json_writer.h"
#include "engine/data/graph/graph_edge_record.h"
#include "engine/data/graph/graph_edge_record_literals.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

GraphEdgeRowWriter::GraphEdgeRowWriter(const kv::ProductSpace& space, const GraphName& graph, core::BranchId branch)
    : graph_(graph),
      branch_(branch),
      forward_prefix_(persistence::encode_graph_edge_prefix(space, graph)),
      reverse_prefix_(persistence::encode_graph_reverse_edge_prefix(space, graph)),
      graph_plain_(edge_record_text_is_plain(graph.as_str())) {
  // The graph name goes in unescaped, so this head is usable only while graph_plain_ is true;
  // record tests that before using it.
  record_head_ += static_cast<char>(kGraphRecordFormatVersion);
  record_head_ += kEdgeRecordOpen;
  record_head_ += graph.as_str();
  record_head_ += kEdgeRecordBeforeSrc;
}

void GraphEdgeRowWriter::put(const GraphNodeId& source, const GraphEdgeType& edge_type,
                             const GraphNodeId& destination, const GraphEdgeData& data, MutationMap& plan) {
  auto value = record(source, edge_type, destination, data);
  plan.put(persistence::RowAddress{persistence::encode_graph_edge_like_key_after(forward_prefix_, source.as_str(),
                                                                                 edge_type.as_str(),
                                                                                 destination.as_str()),
                                   branch_, persistence::RowClass::GraphEdge},
           value);
  // Only the key swaps the endpoints; the value still names the edge forward. It is moved here
  // because the first put, which needed it intact, is done.
  plan.put(persistence::RowAddress{persistence::encode_graph_edge_like_key_after(reverse_prefix_,
                                                                                 destination.as_str(),
                                                                                 edge_type.as_str(), source.as_str()),
                                   branch_, persistence::RowClass::GraphReverseEdge},
           std::move(value));
}

// The returned reference points into a slot that a later call may overwrite, so it must be used
// before the next weight is asked for.
const std::string& GraphEdgeRowWriter::weight_tail(double weight) {
  // By bits, not by value: 0.0 and -0.0 are written apart.
  const auto bits = std::bit_cast<uint64_t>(weight);
  for (size_t i = 0; i < weight_tails_held_; ++i) {
    if (weight_tails_[i].bits == bits) return weight_tails_[i].text;
  }
  // Slots are reused in a circle: once all are held, a new weight replaces the one written longest
  // ago, however recently that was matched.
  WeightTail& tail = weight_tails_[next_weight_tail_];
  next_weight_tail_ = (next_weight_tail_ + 1) % kWeightTails;
  if (weight_tails_held_ < kWeightTails) ++weight_tails_held_;
  tail.bits = bits;
  tail.text.assign(kEdgeRecordBeforeWeight);
  core::json::append_float(tail.text, weight);
  tail.text += kEdgeRecordNoPropertiesClose;
  return tail.text;
}

std::vector<uint8_t> GraphEdgeRowWriter::record(const GraphNodeId& source, const GraphEdgeType& edge_type,
                                                const GraphNodeId& destination, const GraphEdgeData& data) {
  // Edges arriving in runs of one type build this text and test its name once per run; alternating
  // types rebuild it on each call.
  if (edge_type.as_str() != edge_type_) {
    edge_type_ = edge_type.as_str();
    edge_type_plain_ = edge_record_text_is_plain(edge_type_);
    type_middle_.assign(kEdgeRecordBeforeEdgeType);
    type_middle_ += edge_type_;
    type_middle_ += kEdgeRecordBeforeDst;
  }
  // Anything the writer would escape, and any properties, take the one-edge road.
  if (data.properties() || !graph_plain_ || !edge_type_plain_ || !edge_record_text_is_plain(source.as_str()) ||
      !edge_record_text_is_plain(destination.as_str())) {
    return encode_graph_edge_record(graph_, source, edge_type, destination, data);
  }
  const std::string& tail = weight_tail(data.weight());
  // The parts are views into kept texts and the arguments, copied out before anything can change
  // them.
  const std::string_view parts[] = {record_head_, source.as_str(), type_middle_, destination.as_str(), tail};
  return record_bytes_of(parts);
}

}  // namespace morvex::engine::data::graph
