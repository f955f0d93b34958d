/*
 * Builds the byte keys under which rows of each data model are stored, and takes stored keys apart
 * again. A key is a frame made from a row tag and a product space, followed by components in a
 * fixed order; most carry a length prefix, a few are written raw. The prefix encoders write the
 * same leading components and stop early, so their result selects a group of rows. Encoders take
 * names as already valid, whereas decoders check frame, components, trailing bytes and names, and
 * answer a bad key with a data-loss error. Changing an encoder's order of parts means changing its
 * prefixes and its decoder too.
 */
#include "engine/persistence/data_model_keys.h"

#include <cstring>

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::persistence {

namespace {

using diagnostics::EngineError;
using diagnostics::EngineResult;

// Handed to the length checks of graph, event, JSON document and vector keys alike, so the text
// does not tell which kind of key broke the rule.
constexpr const char* kComponentInvariant = "validated vector key field length";

// Appends to a buffer the caller already holds, where data_key makes a new key with a frame.
void lp(Bytes& out, std::string_view text) { append_length_prefixed(out, text, kComponentInvariant); }

// Ends a JSON index entry's encoded value, before the document id.
constexpr std::string_view kIndexValueEnd = "\xFF";

// The order of the parts decides how rows group and sort, as keys compare from the left. Prefix
// encoders call this with fewer leading parts.
Bytes data_key(RowTag tag, const ProductSpace& space, std::initializer_list<KeyPart> parts) {
  return encode_user_key(tag, space.as_str(), parts, kComponentInvariant);
}

// An event sequence as the eight big-endian bytes a key holds.
void store_u64be(uint8_t* out, uint64_t value) {
  // Each step shifts one byte less: 258 is written as six zero bytes, then 258 >> 8 = 1, then 2.
  // The highest byte comes first, so comparing keys bytewise compares the numbers.
  for (size_t index = 0; index < 8; ++index) out[index] = static_cast<uint8_t>(value >> (56 - 8 * index));
}

// No branch becomes an empty text, which is still written as a component, so the parts after it
// keep their places. decode_graph_binding_key turns the empty text back into no branch.
std::string_view binding_branch(const GraphBindingTarget& target) {
  return target.branch() ? std::string_view(target.branch()->as_str()) : std::string_view();
}

// Builds the errors for checks made in this file; the frame and length helpers receive the same
// code and report their own failures.
EngineError loss(std::string_view code, std::string_view message) {
  return EngineError::build(code, std::string(message));
}

// Walks the components of one stored key under one data-loss code.
class ComponentReader {
 public:
  // Starts just behind the frame. It holds views only, so the stored key must outlive the reader
  // and every text it returns.
  ComponentReader(ByteSpan rest, std::string_view code) : rest_(rest), code_(code) {}

  // Takes the next component off the front, so calls must follow the order in which the encoder
  // wrote them. On a failure the position does not move.
  EngineResult<std::string_view> text(std::string_view missing_message) {
    MORVEX_ASSIGN_OR_RETURN(LengthPrefixedText component,
                            decode_length_prefixed_text(rest_, code_, missing_message));
    rest_ = component.rest;
    return component.text;
  }
  // To be called after the last component. Without it a key with extra bytes at its end would
  // decode as if it were the shorter key.
  EngineResult<void> finish(std::string_view trailing_message) const {
    if (!rest_.empty()) return std::unexpected(loss(code_, trailing_message));
    return {};
  }
  // For a last part stored without a length, which is whatever the reader has not consumed.
  ByteSpan rest() const { return rest_; }

 private:
  ByteSpan rest_;
  std::string_view code_;
};

// A name rebuilt from a stored component; its validation error becomes the step's data-loss error.
template <class Name>
EngineResult<Name> rebuild(std::string_view text, std::string_view code, std::string_view message) {
  // Runs the same validation a new name gets, on a copy of the text, so the result no longer
  // depends on the stored key. The validation's own error is dropped for the message of the
  // calling step.
  auto name = Name::create(std::string(text));
  if (!name) return std::unexpected(loss(code, message));
  return std::move(*name);
}

// The shared path for keys holding a graph name and nothing else. The callers supply tag and
// messages; the code is the same for both, so the message is what tells them apart.
EngineResult<GraphName> decode_graph_name_only_key(const ProductSpace& space, ByteSpan stored_key, RowTag tag,
                                                   std::string_view frame_message, std::string_view missing_message,
                                                   std::string_view trailing_message,
                                                   std::string_view invalid_message) {
  constexpr std::string_view kCode = engine_codes::kDataLossGraphKey;
  MORVEX_ASSIGN_OR_RETURN(ByteSpan rest, decode_user_key(space.as_str(), tag, stored_key, kCode, frame_message));
  ComponentReader reader(rest, kCode);
  MORVEX_ASSIGN_OR_RETURN(std::string_view graph, reader.text(missing_message));
  // Comes before the name is rebuilt, so a key that is both too long and badly named is reported
  // as having trailing bytes.
  MORVEX_TRY(reader.finish(trailing_message));
  return rebuild<GraphName>(graph, kCode, invalid_message);
}

}  // namespace

// The id is raw because it runs to the end of the key. Ids therefore sort by their own bytes; a
// length in front would put shorter ones first.
Bytes encode_json_document_key(const ProductSpace& space, const JsonDocumentId& id) {
  return data_key(RowTag::JsonDocument, space, {raw_part(id.as_str())});
}

// The caller chooses the tag and supplies the bytes after the index name. They are added without a
// length, and an empty span ends the key right after the name.
Bytes encode_json_index_key(RowTag tag, const ProductSpace& space, std::string_view index_name, ByteSpan further) {
  return encode_user_key(tag, space.as_str(), {KeyPart{index_name}, raw_part(further)},
                         "validated JSON index name length");
}

// The id at the end gives two documents with the same indexed value different keys that agree on
// everything before it. With the value byte 05 and the id "a1", the bytes after the index name are
// 05 FF 61 31.
Bytes encode_json_index_entry_key(const ProductSpace& space, std::string_view index_name, ByteSpan encoded_value,
                                  const JsonDocumentId& id) {
  return encode_user_key(RowTag::JsonIndexEntry, space.as_str(),
                         {KeyPart{index_name}, raw_part(encoded_value), raw_part(kIndexValueEnd), raw_part(id.as_str())},
                         "validated JSON index name length");
}

// Every append writes these three keys, so each is written in place after
// its frame rather than put together from parts.
Bytes encode_event_key(const ProductSpace& space, uint64_t sequence) {
  // The frame call reserves eight bytes at the end, which the next line fills. Sequence 255 ends
  // in 00 FF and 256 in 01 00, so a scan in key order meets events in sequence order.
  Bytes key = user_key_frame(RowTag::Event, space.as_str(), 8);
  store_u64be(key.data() + key.size() - 8, sequence);
  return key;
}

Bytes encode_event_metadata_key(const ProductSpace& space) {
  // A fixed text, so a product space has exactly one such key. Its size counts the four letters
  // without a terminating zero.
  constexpr std::string_view kMeta = "meta";
  Bytes key = user_key_frame(RowTag::EventMetadata, space.as_str(), kMeta.size());
  std::memcpy(key.data() + key.size() - kMeta.size(), kMeta.data(), kMeta.size());
  return key;
}

Bytes encode_event_type_index_key(const ProductSpace& space, std::string_view event_type, uint64_t sequence) {
  // This path writes the component itself instead of going through data_key, so it has to make the
  // length check itself, before any size is computed.
  MORVEX_CHECK(event_type.size() <= kMaxComponentBytes, kComponentInvariant);
  // Two bytes of length, the type and eight bytes of sequence: the type "order" needs 2 + 5 + 8 =
  // 15. The reserved size, the start position on the next line and the bytes written must agree,
  // or the writes would miss their place.
  Bytes key = user_key_frame(RowTag::EventTypeIndex, space.as_str(), 2 + event_type.size() + 8);
  uint8_t* out = key.data() + key.size() - (2 + event_type.size() + 8);
  // store_key_component returns the position behind the type, which is where the sequence starts.
  // Events of one type thus lie together, ordered by sequence.
  store_u64be(store_key_component(out, event_type), sequence);
  return key;
}

// One key per graph in a space; it differs from the ontology key of the same graph only by its row
// tag.
Bytes encode_graph_metadata_key(const ProductSpace& space, const GraphName& graph) {
  return data_key(RowTag::GraphMetadata, space, {KeyPart{graph.as_str()}});
}

Bytes encode_graph_ontology_key(const ProductSpace& space, const GraphName& graph) {
  return data_key(RowTag::GraphOntology, space, {KeyPart{graph.as_str()}});
}

// The node id has a length although it comes last, because the decoder reads it as a component and
// then insists that nothing follows.
Bytes encode_graph_node_key(const ProductSpace& space, const GraphName& graph, const GraphNodeId& node) {
  return data_key(RowTag::GraphNode, space, {KeyPart{graph.as_str()}, KeyPart{node.as_str()}});
}

// Matches the nodes of this graph and no other. The length ahead of the name sees to that: "a" is
// written as 00 01 61 and "ab" as 00 02 61 62, so the first is no prefix of the second.
Bytes encode_graph_node_prefix(const ProductSpace& space, const GraphName& graph) {
  return data_key(RowTag::GraphNode, space, {KeyPart{graph.as_str()}});
}

// Serves both directions of an edge; the caller's tag and choice of first node decide which. It
// takes plain texts, so validating the names is left to the caller.
Bytes encode_graph_edge_like_key(RowTag tag, const ProductSpace& space, std::string_view graph,
                                 std::string_view first_node, std::string_view edge_type,
                                 std::string_view second_node) {
  return data_key(tag, space, {KeyPart{graph}, KeyPart{first_node}, KeyPart{edge_type}, KeyPart{second_node}});
}

// Gives the same layout as encode_graph_edge_like_key without building frame and graph name again,
// for callers writing many edges of one graph. The prefix must come from encode_graph_edge_prefix
// or encode_graph_reverse_edge_prefix, as it fixes the direction and is copied unchecked.
Bytes encode_graph_edge_like_key_after(ByteSpan graph_prefix, std::string_view first_node, std::string_view edge_type,
                                       std::string_view second_node) {
  const std::string_view parts[] = {first_node, edge_type, second_node};
  size_t total = graph_prefix.size();
  for (const std::string_view part : parts) {
    // The length is stored in two bytes, so an oversized part has to be stopped here: 65536 would
    // be written as length zero and the key could not be read back.
    MORVEX_CHECK(part.size() <= kMaxComponentBytes, kComponentInvariant);
    total += 2 + part.size();
  }
  // Sized once from the sum above; the writes below fill it exactly, two length bytes and the text
  // for each part.
  Bytes key(total);
  uint8_t* out = key.data();
  std::memcpy(out, graph_prefix.data(), graph_prefix.size());
  out += graph_prefix.size();
  // Must visit the same parts as the sizing loop. A part of 300 bytes gets the length bytes 1 and
  // 44, since 300 = 1 * 256 + 44, and then its text.
  for (const std::string_view part : parts) {
    *out++ = static_cast<uint8_t>(part.size() >> 8);
    *out++ = static_cast<uint8_t>(part.size());
    // A validated name is never empty, but memcpy from a null view is undefined.
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  return key;
}

// The source stands first, so the edges leaving a node share a prefix.
Bytes encode_graph_edge_key(const ProductSpace& space, const GraphName& graph, const GraphNodeId& source,
                            const GraphEdgeType& edge_type, const GraphNodeId& target) {
  return encode_graph_edge_like_key(RowTag::GraphEdge, space, graph.as_str(), source.as_str(), edge_type.as_str(),
                                    target.as_str());
}

// The same edge with its ends swapped and under its own tag. An edge from a to b of type t has the
// parts a, t, b in the forward key and b, t, a here, which lets incoming edges be found by prefix
// as well.
Bytes encode_graph_reverse_edge_key(const ProductSpace& space, const GraphName& graph, const GraphNodeId& target,
                                    const GraphEdgeType& edge_type, const GraphNodeId& source) {
  return encode_graph_edge_like_key(RowTag::GraphReverseEdge, space, graph.as_str(), target.as_str(),
                                    edge_type.as_str(), source.as_str());
}

Bytes encode_graph_edge_prefix(const ProductSpace& space, const GraphName& graph) {
  return data_key(RowTag::GraphEdge, space, {KeyPart{graph.as_str()}});
}
// Covers the same edges as the forward prefix, but grouped by target node.
Bytes encode_graph_reverse_edge_prefix(const ProductSpace& space, const GraphName& graph) {
  return data_key(RowTag::GraphReverseEdge, space, {KeyPart{graph.as_str()}});
}
// The node is the source here, as the forward key puts it first.
Bytes encode_graph_outgoing_edge_prefix(const ProductSpace& space, const GraphName& graph, const GraphNodeId& node) {
  return data_key(RowTag::GraphEdge, space, {KeyPart{graph.as_str()}, KeyPart{node.as_str()}});
}
// The node is the target here, so this prefix needs the reverse rows; under the forward tag it
// would select outgoing edges.
Bytes encode_graph_incoming_edge_prefix(const ProductSpace& space, const GraphName& graph, const GraphNodeId& node) {
  return data_key(RowTag::GraphReverseEdge, space, {KeyPart{graph.as_str()}, KeyPart{node.as_str()}});
}
// The edge type follows the node in the key, so a type can narrow the edges of a known node but
// cannot be looked up by itself.
Bytes encode_graph_outgoing_edge_type_prefix(const ProductSpace& space, const GraphName& graph,
                                             const GraphNodeId& node, const GraphEdgeType& edge_type) {
  return data_key(RowTag::GraphEdge, space, {KeyPart{graph.as_str()}, KeyPart{node.as_str()}, KeyPart{edge_type.as_str()}});
}
// Matches edges of one type that end at the node; what remains of each key is the source.
Bytes encode_graph_incoming_edge_type_prefix(const ProductSpace& space, const GraphName& graph,
                                             const GraphNodeId& node, const GraphEdgeType& edge_type) {
  return data_key(RowTag::GraphReverseEdge, space,
             {KeyPart{graph.as_str()}, KeyPart{node.as_str()}, KeyPart{edge_type.as_str()}});
}
// The object type stands before the node, so the nodes of one type lie together. A node's own key
// does not show its type, which is why this index key repeats both.
Bytes encode_graph_type_index_key(const ProductSpace& space, const GraphName& graph, const GraphTypeName& object_type,
                                  const GraphNodeId& node) {
  return data_key(RowTag::GraphTypeIndex, space,
             {KeyPart{graph.as_str()}, KeyPart{object_type.as_str()}, KeyPart{node.as_str()}});
}
// Spans all object types of the graph, for work on the whole index of one graph.
Bytes encode_graph_type_index_graph_prefix(const ProductSpace& space, const GraphName& graph) {
  return data_key(RowTag::GraphTypeIndex, space, {KeyPart{graph.as_str()}});
}
// What follows this prefix in a key is just the node id.
Bytes encode_graph_type_index_type_prefix(const ProductSpace& space, const GraphName& graph,
                                          const GraphTypeName& object_type) {
  return data_key(RowTag::GraphTypeIndex, space, {KeyPart{graph.as_str()}, KeyPart{object_type.as_str()}});
}

// Writes the four target parts without tag or space of the row. Their order must stay in step with
// encode_graph_binding_target_prefix and encode_graph_binding_key, which list the same parts.
void encode_graph_binding_target_suffix(Bytes& out, const GraphBindingTarget& target) {
  lp(out, data::graph::name(target.primitive()));
  lp(out, binding_branch(target));
  lp(out, target.space().as_str());
  lp(out, target.key());
}

// Selects every graph node bound to one target. A target without a branch has an empty branch
// component, so it never matches bindings of a target that names one.
Bytes encode_graph_binding_target_prefix(const ProductSpace& space, const GraphBindingTarget& target) {
  return data_key(RowTag::GraphBinding, space,
             {KeyPart{data::graph::name(target.primitive())}, KeyPart{binding_branch(target)},
              KeyPart{target.space().as_str()}, KeyPart{target.key()}});
}

// The target comes before graph and node, so the question answered by prefix is who is bound to a
// target, not what a node is bound to. Two spaces occur: `space` goes into the frame, the target's
// own space is a component.
Bytes encode_graph_binding_key(const ProductSpace& space, const GraphBindingTarget& target, const GraphName& graph,
                               const GraphNodeId& node) {
  return data_key(RowTag::GraphBinding, space,
             {KeyPart{data::graph::name(target.primitive())}, KeyPart{binding_branch(target)},
              KeyPart{target.space().as_str()}, KeyPart{target.key()}, KeyPart{graph.as_str()},
              KeyPart{node.as_str()}});
}

Bytes encode_vector_collection_key(const ProductSpace& space, const VectorCollectionName& collection) {
  return data_key(RowTag::VectorCollection, space, {KeyPart{collection.as_str()}});
}

// The collection has a length, the vector key is raw and takes the rest. Vectors of a collection
// therefore sort by the bytes of their keys.
Bytes encode_vector_key(const ProductSpace& space, const VectorCollectionName& collection, const VectorKey& key) {
  return encode_user_key(RowTag::Vector, space.as_str(), {KeyPart{collection.as_str()}, raw_part(key.as_str())},
                         kComponentInvariant);
}

// Uses the tag of the vector rows, so it does not select the collection's own row, which
// encode_vector_collection_key places under another tag.
Bytes encode_vector_collection_entry_prefix(const ProductSpace& space, const VectorCollectionName& collection) {
  return data_key(RowTag::Vector, space, {KeyPart{collection.as_str()}});
}

EngineResult<JsonDocumentId> decode_json_document_id(const ProductSpace& space, ByteSpan stored_key) {
  constexpr std::string_view kCode = engine_codes::kDataLossJsonKey;
  MORVEX_ASSIGN_OR_RETURN(ByteSpan rest,
                          decode_user_key(space.as_str(), RowTag::JsonDocument, stored_key, kCode,
                                          "stored JSON row key is not valid for the selected product space"));
  // The whole rest is the id, so there is no component to read and no trailing byte to detect. The
  // encoding is checked before the bytes are viewed as text.
  if (!storage::format::is_valid_utf8(rest)) return std::unexpected(loss(kCode, "stored JSON row key is not valid UTF-8"));
  return rebuild<JsonDocumentId>(storage::format::as_text(rest), kCode,
                                 "stored JSON row key is not a valid document id");
}

EngineResult<uint64_t> decode_event_key_sequence(const ProductSpace& space, ByteSpan stored_key) {
  constexpr std::string_view kCode = engine_codes::kDataLossEventKey;
  MORVEX_ASSIGN_OR_RETURN(ByteSpan rest,
                          decode_user_key(space.as_str(), RowTag::Event, stored_key, kCode,
                                          "stored event row key is not valid for the selected product space"));
  // Exactly eight bytes are required; the loop below would accept fewer without notice and would
  // push the first bytes out of the number if there were more.
  if (rest.size() != 8) return std::unexpected(loss(kCode, "stored event row key has an invalid sequence length"));
  uint64_t sequence = 0;
  // Undoes store_u64be: after six zero bytes, 1 gives 1 and then 2 gives 1 * 256 + 2 = 258.
  for (uint8_t byte : rest) sequence = sequence << 8 | byte;
  return sequence;
}

EngineResult<GraphName> decode_graph_metadata_key(const ProductSpace& space, ByteSpan stored_key) {
  return decode_graph_name_only_key(space, stored_key, RowTag::GraphMetadata,
                                    "stored graph metadata row key is not valid for the selected product space",
                                    "stored graph metadata row key is missing a graph name",
                                    "stored graph metadata row key has trailing bytes",
                                    "stored graph metadata row key contains an invalid graph name");
}

// Differs from the metadata decoder by tag and messages, so a metadata key passed here is refused
// at the frame.
EngineResult<GraphName> decode_graph_ontology_key(const ProductSpace& space, ByteSpan stored_key) {
  return decode_graph_name_only_key(space, stored_key, RowTag::GraphOntology,
                                    "stored graph ontology row key is not valid for the selected product space",
                                    "stored graph ontology row key is missing a graph name",
                                    "stored graph ontology row key has trailing bytes",
                                    "stored graph ontology row key contains an invalid graph name");
}

// Reads all components and checks the end before it rebuilds any name, so damage to the key's
// structure is reported ahead of a bad name.
EngineResult<DecodedGraphNodeKey> decode_graph_node_key(const ProductSpace& space, ByteSpan stored_key) {
  constexpr std::string_view kCode = engine_codes::kDataLossGraphNodeKey;
  MORVEX_ASSIGN_OR_RETURN(ByteSpan rest,
                          decode_user_key(space.as_str(), RowTag::GraphNode, stored_key, kCode,
                                          "stored graph node row key is not valid for the selected product space"));
  ComponentReader reader(rest, kCode);
  MORVEX_ASSIGN_OR_RETURN(std::string_view graph, reader.text("stored graph node row key is missing a graph name"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view node, reader.text("stored graph node row key is missing a node id"));
  MORVEX_TRY(reader.finish("stored graph node row key has trailing bytes"));
  MORVEX_ASSIGN_OR_RETURN(auto graph_name,
                          rebuild<GraphName>(graph, kCode, "stored graph node row key contains an invalid graph name"));
  MORVEX_ASSIGN_OR_RETURN(auto node_id,
                          rebuild<GraphNodeId>(node, kCode, "stored graph node row key contains an invalid node id"));
  return DecodedGraphNodeKey{std::move(graph_name), std::move(node_id)};
}

// Returns the nodes in the order they are stored and does not know the direction. The component
// messages are the same for both directions; the code and the frame message come from the caller
// and tell them apart.
EngineResult<DecodedGraphEdgeKey> decode_graph_edge_like_key(const ProductSpace& space, ByteSpan stored_key,
                                                             RowTag tag, std::string_view code,
                                                             std::string_view frame_message) {
  MORVEX_ASSIGN_OR_RETURN(ByteSpan rest, decode_user_key(space.as_str(), tag, stored_key, code, frame_message));
  ComponentReader reader(rest, code);
  MORVEX_ASSIGN_OR_RETURN(std::string_view graph, reader.text("stored graph edge row key is missing a graph"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view first, reader.text("stored graph edge row key is missing a node id"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view edge_type, reader.text("stored graph edge row key is missing an edge type"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view second, reader.text("stored graph edge row key is missing a node id"));
  MORVEX_TRY(reader.finish("stored graph edge row key has trailing bytes"));
  MORVEX_ASSIGN_OR_RETURN(auto graph_name,
                          rebuild<GraphName>(graph, code, "stored graph edge key contains an invalid graph name"));
  MORVEX_ASSIGN_OR_RETURN(auto first_node,
                          rebuild<GraphNodeId>(first, code, "stored graph edge key contains an invalid node id"));
  MORVEX_ASSIGN_OR_RETURN(auto type,
                          rebuild<GraphEdgeType>(edge_type, code, "stored graph edge key contains an invalid edge type"));
  MORVEX_ASSIGN_OR_RETURN(auto second_node,
                          rebuild<GraphNodeId>(second, code, "stored graph edge key contains an invalid node id"));
  return DecodedGraphEdgeKey{std::move(graph_name), std::move(first_node), std::move(type), std::move(second_node)};
}

// In the result the first node is the source and the second the target.
EngineResult<DecodedGraphEdgeKey> decode_graph_edge_key(const ProductSpace& space, ByteSpan stored_key) {
  return decode_graph_edge_like_key(space, stored_key, RowTag::GraphEdge, engine_codes::kDataLossGraphEdgeKey,
                                    "stored graph edge row key is not valid for the selected product space");
}

// In the result the first node is the target and the second the source, so a caller has to swap
// them to get the edge as it was written.
EngineResult<DecodedGraphEdgeKey> decode_graph_reverse_edge_key(const ProductSpace& space, ByteSpan stored_key) {
  return decode_graph_edge_like_key(space, stored_key, RowTag::GraphReverseEdge,
                                    engine_codes::kDataLossGraphReverseEdgeKey,
                                    "stored graph reverse edge row key is not valid for the selected product space");
}

// Follows the order of encode_graph_type_index_key: graph, object type, node.
EngineResult<DecodedGraphTypeIndexKey> decode_graph_type_index_key(const ProductSpace& space, ByteSpan stored_key) {
  constexpr std::string_view kCode = engine_codes::kDataLossGraphTypeIndexKey;
  MORVEX_ASSIGN_OR_RETURN(
      ByteSpan rest, decode_user_key(space.as_str(), RowTag::GraphTypeIndex, stored_key, kCode,
                                     "stored graph type index row key is not valid for the selected product space"));
  ComponentReader reader(rest, kCode);
  MORVEX_ASSIGN_OR_RETURN(std::string_view graph,
                          reader.text("stored graph type index row key is missing a graph name"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view object_type,
                          reader.text("stored graph type index row key is missing an object type"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view node, reader.text("stored graph type index row key is missing a node id"));
  MORVEX_TRY(reader.finish("stored graph type index row key has trailing bytes"));
  MORVEX_ASSIGN_OR_RETURN(
      auto graph_name, rebuild<GraphName>(graph, kCode, "stored graph type index row key contains an invalid graph name"));
  MORVEX_ASSIGN_OR_RETURN(auto type_name,
                          rebuild<GraphTypeName>(object_type, kCode,
                                                 "stored graph type index row key contains an invalid object type"));
  MORVEX_ASSIGN_OR_RETURN(
      auto node_id, rebuild<GraphNodeId>(node, kCode, "stored graph type index row key contains an invalid node id"));
  return DecodedGraphTypeIndexKey{std::move(graph_name), std::move(type_name), std::move(node_id)};
}

// Unlike the other decoders this one checks the target's parts as it reads them, since the target
// is built before graph and node are read. With several defects in a key, the leftmost part
// usually decides the message.
EngineResult<DecodedGraphBindingKey> decode_graph_binding_key(const ProductSpace& space, ByteSpan stored_key) {
  constexpr std::string_view kCode = engine_codes::kDataLossGraphBindingKey;
  MORVEX_ASSIGN_OR_RETURN(
      ByteSpan rest, decode_user_key(space.as_str(), RowTag::GraphBinding, stored_key, kCode,
                                     "stored graph binding row key is not valid for the selected product space"));
  ComponentReader reader(rest, kCode);
  MORVEX_ASSIGN_OR_RETURN(std::string_view kind, reader.text("stored graph binding row key is missing primitive kind"));
  // The kind is stored by name, so a name this build does not know is treated as damage, not
  // skipped.
  auto primitive = data::graph::binding_primitive_from_name(kind);
  if (!primitive)
    return std::unexpected(loss(kCode, "stored graph binding row key contains an unknown primitive kind"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view branch_text, reader.text("stored graph binding row key is missing branch"));
  std::optional<branch::BranchName> branch;
  // Only a non-empty text is validated as a branch name; the empty one stands for a target without
  // a branch.
  if (!branch_text.empty()) {
    MORVEX_ASSIGN_OR_RETURN(branch, rebuild<branch::BranchName>(branch_text, kCode,
                                                                "stored graph binding row key contains an invalid "
                                                                "branch"));
  }
  MORVEX_ASSIGN_OR_RETURN(std::string_view space_text,
                          reader.text("stored graph binding row key is missing bound space"));
  MORVEX_ASSIGN_OR_RETURN(auto bound_space,
                          rebuild<ProductSpace>(space_text, kCode,
                                                "stored graph binding row key contains an invalid bound space"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view bound_key, reader.text("stored graph binding row key is missing bound key"));
  // The parts have each been read by now, yet the target's own validation still has to accept them
  // together, including the bound key, which no earlier step has checked.
  auto target = GraphBindingTarget::create(*primitive, std::move(branch), std::move(bound_space),
                                           std::string(bound_key));
  if (!target) return std::unexpected(loss(kCode, "stored graph binding row key contains an invalid target"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view graph, reader.text("stored graph binding row key is missing a graph name"));
  MORVEX_ASSIGN_OR_RETURN(std::string_view node, reader.text("stored graph binding row key is missing a node id"));
  // Graph and node are the last two components, so the end of the key can be checked only here,
  // after the target has been built.
  MORVEX_TRY(reader.finish("stored graph binding row key has trailing bytes"));
  MORVEX_ASSIGN_OR_RETURN(
      auto graph_name, rebuild<GraphName>(graph, kCode, "stored graph binding row key contains an invalid graph name"));
  MORVEX_ASSIGN_OR_RETURN(
      auto node_id, rebuild<GraphNodeId>(node, kCode, "stored graph binding row key contains an invalid node id"));
  return DecodedGraphBindingKey{std::move(graph_name), std::move(node_id), std::move(*target)};
}

// Reads the key of a collection's own row; the name is its only component, so anything after it is
// an error.
EngineResult<VectorCollectionName> decode_vector_collection_name(const ProductSpace& space, ByteSpan stored_key) {
  constexpr std::string_view kCode = engine_codes::kDataLossVectorCollectionKey;
  MORVEX_ASSIGN_OR_RETURN(
      ByteSpan rest, decode_user_key(space.as_str(), RowTag::VectorCollection, stored_key, kCode,
                                     "stored vector collection row key is not valid for the selected product space"));
  ComponentReader reader(rest, kCode);
  MORVEX_ASSIGN_OR_RETURN(std::string_view collection, reader.text("stored vector collection row key is truncated"));
  MORVEX_TRY(reader.finish("stored vector collection row key has trailing bytes"));
  return rebuild<VectorCollectionName>(collection, kCode,
                                       "stored vector collection row key contains an invalid collection name");
}

EngineResult<DecodedVectorKey> decode_vector_key(const ProductSpace& space, ByteSpan stored_key) {
  constexpr std::string_view kCode = engine_codes::kDataLossVectorKey;
  MORVEX_ASSIGN_OR_RETURN(ByteSpan rest,
                          decode_user_key(space.as_str(), RowTag::Vector, stored_key, kCode,
                                          "stored vector row key is not valid for the selected product space"));
  ComponentReader reader(rest, kCode);
  MORVEX_ASSIGN_OR_RETURN(std::string_view collection,
                          reader.text("stored vector row key is missing a collection name"));
  // There is no finish call, because the bytes left after the collection are the vector key
  // itself. Their encoding is checked before as_text views them as text.
  if (!storage::format::is_valid_utf8(reader.rest()))
    return std::unexpected(loss(kCode, "stored vector row key contains a non-UTF-8 vector key"));
  MORVEX_ASSIGN_OR_RETURN(
      auto collection_name,
      rebuild<VectorCollectionName>(collection, kCode, "stored vector row key contains an invalid collection name"));
  // An empty rest gets this far as well; whether it is accepted is decided by the validation in
  // VectorKey.
  MORVEX_ASSIGN_OR_RETURN(auto key, rebuild<VectorKey>(storage::format::as_text(reader.rest()), kCode,
                                                       "stored vector row key contains an invalid vector key"));
  return DecodedVectorKey{std::move(collection_name), std::move(key)};
}

}  // namespace morvex::engine::persistence
