// The row keys of every data model: the user-key frame of the space and the
// family's tag (row_key.h), then the family's primitive key. lp(x) is x as a
// length-prefixed component (u16be length, bytes); raw bytes have no length.
//
//   JSON document        j: document id (raw)
//   JSON index def       m: lp(index)
//   JSON index entry     i: lp(index) encoded-value 0xFF document-id
//   event                e: sequence:u64be
//   event type index     t: lp(event type) sequence:u64be
//   graph metadata       g: lp(graph)            graph ontology  y: lp(graph)
//   graph node           n: lp(graph) lp(node)
//   graph edge           o: lp(graph) lp(source) lp(edge type) lp(target)
//   graph reverse edge   r: lp(graph) lp(target) lp(edge type) lp(source)
//   graph type index     T: lp(graph) lp(object type) lp(node)
//   graph binding        b: lp(kind) lp(branch or empty) lp(space) lp(key) lp(graph) lp(node)
//   vector collection    c: lp(collection)
//   vector               v: lp(collection) vector-key (raw, possibly empty)
//
// Components are never escaped, so the keys of one graph, node or collection
// are contiguous, but their raw order is "shorter text first", not text order.
// Decoders refuse any stored key that the encoders could not have written with
// the family's data-loss code; they never skip or repair a row. Pure functions;
// callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/data/graph/graph_binding_target.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/json/json_document_id.h"
#include "engine/data/kv/product_space.h"
#include "engine/data/vector/vector_names.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::persistence {

using data::graph::GraphBindingTarget;
using data::graph::GraphEdgeType;
using data::graph::GraphName;
using data::graph::GraphNodeId;
using data::graph::GraphTypeName;
using data::json::JsonDocumentId;
using data::kv::ProductSpace;
using data::vector::VectorCollectionName;
using data::vector::VectorKey;

// Encoders: full keys, or scan prefixes when named so.
Bytes encode_json_document_key(const ProductSpace& space, const JsonDocumentId& id);
// Tag m (definition, no further bytes) or i (all entries of the index, or an
// entry with further bytes).
Bytes encode_json_index_key(RowTag tag, const ProductSpace& space, std::string_view index_name, ByteSpan further);
Bytes encode_json_index_entry_key(const ProductSpace& space, std::string_view index_name, ByteSpan encoded_value,
                                  const JsonDocumentId& id);
Bytes encode_event_key(const ProductSpace& space, uint64_t sequence);
Bytes encode_event_metadata_key(const ProductSpace& space);
Bytes encode_event_type_index_key(const ProductSpace& space, std::string_view event_type, uint64_t sequence);
Bytes encode_graph_metadata_key(const ProductSpace& space, const GraphName& graph);
Bytes encode_graph_ontology_key(const ProductSpace& space, const GraphName& graph);
Bytes encode_graph_node_key(const ProductSpace& space, const GraphName& graph, const GraphNodeId& node);
Bytes encode_graph_node_prefix(const ProductSpace& space, const GraphName& graph);
Bytes encode_graph_edge_like_key(RowTag tag, const ProductSpace& space, std::string_view graph,
                                 std::string_view first_node, std::string_view edge_type,
                                 std::string_view second_node);
// The same bytes from the scan prefix of the graph's edges of that tag
// (encode_graph_edge_prefix or encode_graph_reverse_edge_prefix), for a writer
// of many edges of one graph, which lays the space and graph down once.
Bytes encode_graph_edge_like_key_after(ByteSpan graph_prefix, std::string_view first_node, std::string_view edge_type,
                                       std::string_view second_node);
Bytes encode_graph_edge_key(const ProductSpace& space, const GraphName& graph, const GraphNodeId& source,
                            const GraphEdgeType& edge_type, const GraphNodeId& target);
Bytes encode_graph_reverse_edge_key(const ProductSpace& space, const GraphName& graph, const GraphNodeId& target,
                                    const GraphEdgeType& edge_type, const GraphNodeId& source);
Bytes encode_graph_edge_prefix(const ProductSpace& space, const GraphName& graph);
Bytes encode_graph_reverse_edge_prefix(const ProductSpace& space, const GraphName& graph);
Bytes encode_graph_outgoing_edge_prefix(const ProductSpace& space, const GraphName& graph, const GraphNodeId& node);
Bytes encode_graph_incoming_edge_prefix(const ProductSpace& space, const GraphName& graph, const GraphNodeId& node);
Bytes encode_graph_outgoing_edge_type_prefix(const ProductSpace& space, const GraphName& graph,
                                             const GraphNodeId& node, const GraphEdgeType& edge_type);
Bytes encode_graph_incoming_edge_type_prefix(const ProductSpace& space, const GraphName& graph,
                                             const GraphNodeId& node, const GraphEdgeType& edge_type);
Bytes encode_graph_type_index_key(const ProductSpace& space, const GraphName& graph, const GraphTypeName& object_type,
                                  const GraphNodeId& node);
Bytes encode_graph_type_index_graph_prefix(const ProductSpace& space, const GraphName& graph);
Bytes encode_graph_type_index_type_prefix(const ProductSpace& space, const GraphName& graph,
                                          const GraphTypeName& object_type);
void encode_graph_binding_target_suffix(Bytes& out, const GraphBindingTarget& target);
// All bindings of one target: the frame of tag b and the target suffix.
Bytes encode_graph_binding_target_prefix(const ProductSpace& space, const GraphBindingTarget& target);
Bytes encode_graph_binding_key(const ProductSpace& space, const GraphBindingTarget& target, const GraphName& graph,
                               const GraphNodeId& node);
Bytes encode_vector_collection_key(const ProductSpace& space, const VectorCollectionName& collection);
Bytes encode_vector_key(const ProductSpace& space, const VectorCollectionName& collection, const VectorKey& key);
Bytes encode_vector_collection_entry_prefix(const ProductSpace& space, const VectorCollectionName& collection);

// Decoders.
diagnostics::EngineResult<JsonDocumentId> decode_json_document_id(const ProductSpace& space, ByteSpan stored_key);
diagnostics::EngineResult<uint64_t> decode_event_key_sequence(const ProductSpace& space, ByteSpan stored_key);
diagnostics::EngineResult<GraphName> decode_graph_metadata_key(const ProductSpace& space, ByteSpan stored_key);
diagnostics::EngineResult<GraphName> decode_graph_ontology_key(const ProductSpace& space, ByteSpan stored_key);

struct DecodedGraphNodeKey {
  GraphName graph;
  GraphNodeId node;
};
diagnostics::EngineResult<DecodedGraphNodeKey> decode_graph_node_key(const ProductSpace& space, ByteSpan stored_key);

// Endpoints in key order: source then target for tag o, target then source for r.
struct DecodedGraphEdgeKey {
  GraphName graph;
  GraphNodeId first_node;
  GraphEdgeType edge_type;
  GraphNodeId second_node;
};
diagnostics::EngineResult<DecodedGraphEdgeKey> decode_graph_edge_like_key(const ProductSpace& space,
                                                                         ByteSpan stored_key, RowTag tag,
                                                                         std::string_view code,
                                                                         std::string_view frame_message);
// The same with tag o or r and that family's code and frame message.
diagnostics::EngineResult<DecodedGraphEdgeKey> decode_graph_edge_key(const ProductSpace& space, ByteSpan stored_key);
diagnostics::EngineResult<DecodedGraphEdgeKey> decode_graph_reverse_edge_key(const ProductSpace& space,
                                                                            ByteSpan stored_key);

struct DecodedGraphTypeIndexKey {
  GraphName graph;
  GraphTypeName object_type;
  GraphNodeId node;
};
diagnostics::EngineResult<DecodedGraphTypeIndexKey> decode_graph_type_index_key(const ProductSpace& space,
                                                                               ByteSpan stored_key);

struct DecodedGraphBindingKey {
  GraphName graph;
  GraphNodeId node;
  GraphBindingTarget target;
};
diagnostics::EngineResult<DecodedGraphBindingKey> decode_graph_binding_key(const ProductSpace& space,
                                                                          ByteSpan stored_key);

diagnostics::EngineResult<VectorCollectionName> decode_vector_collection_name(const ProductSpace& space,
                                                                              ByteSpan stored_key);

struct DecodedVectorKey {
  VectorCollectionName collection;
  VectorKey key;
};
diagnostics::EngineResult<DecodedVectorKey> decode_vector_key(const ProductSpace& space, ByteSpan stored_key);

}  // namespace morvex::engine::persistence
