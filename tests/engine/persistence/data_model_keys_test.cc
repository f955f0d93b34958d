/*
 * Checks the row key encoders and decoders of the persistence layer from several sides. A table of
 * sample keys, one per decodable family, is decoded and encoded again, first intact and then cut,
 * altered or replaced by random bytes. Hand-built payloads behind a valid frame then pin the exact
 * error for each fault, and others pin the literal bytes of the keys. Last, random inputs go
 * through the real encoders and through a plain appending encoder kept here, and both must give
 * the same bytes. The keys for the decode tests are framed for one fixed product space, so the
 * helpers and that constant must agree on its name.
 */
#include "engine/persistence/data_model_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

namespace morvex::engine::persistence {
namespace {

using storage::format::as_bytes;

// Unwraps a result that the test needs to succeed. A failure is recorded with its error text, but
// the expectation does not stop the test and the value is still taken, so pass inputs that are
// known to be accepted.
template <class T>
T make(diagnostics::EngineResult<T> result) {
  EXPECT_TRUE(result.has_value()) << result.error().to_string();
  return std::move(*result);
}

ProductSpace space(std::string name) { return make(ProductSpace::create(std::move(name))); }
GraphName graph(std::string name) { return make(GraphName::create(std::move(name))); }
GraphNodeId node(std::string name) { return make(GraphNodeId::create(std::move(name))); }
GraphEdgeType edge(std::string name) { return make(GraphEdgeType::create(std::move(name))); }
GraphTypeName type(std::string name) { return make(GraphTypeName::create(std::move(name))); }
VectorCollectionName collection(std::string name) { return make(VectorCollectionName::create(std::move(name))); }

// Builds one key component as the encoders store it: a two-byte big-endian length, then the bytes.
// lp("bb") gives 0, 2, 'b', 'b', and lp("") gives just 0, 0.
Bytes lp(std::string_view text) {
  Bytes out;
  append_length_prefixed(out, text, "test");
  return out;
}
// Joins the parts with nothing between them, so a test can put a broken length or a stray byte
// exactly where it wants it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// Bytes without a length in front, for the parts of a key that are not length-prefixed, such as a
// JSON document id that runs to the end of the key.
Bytes raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Must carry the same name that framed() writes, or the hand-built keys would fail at the frame
// and not at the step under test.
const ProductSpace kSpace = space("default");
// Seven bytes like "default" and different only in the last one. The stored length matches, so a
// decoder has to compare the name itself to refuse the key.
const ProductSpace kOther = space("defauls");

// One decodable family: a decode that reports success, and for a good key its
// code; the re-encoding of what it decoded.
struct Family {
  // Shown in the failure trace, since the tests loop over the whole table.
  std::string_view name;
  // Expected for a refused key, whatever the step that refused it. Families may share a code:
  // graph metadata and graph ontology both use the graph_key one.
  std::string_view code;
  // A valid key encoded under kSpace. The damage test also uses it as the starting point for its
  // cuts and changes.
  Bytes good;
  // Decodes, then re-encodes what came back; error otherwise.
  std::function<diagnostics::EngineResult<Bytes>(const ProductSpace&, ByteSpan)> round_trip;
};

// The table behind the round-trip and damage tests, so a family added here is covered by both.
// Each closure takes the space as a parameter, which lets one entry be tried against the right
// space and a wrong one, and captures nothing, so it does not depend on the locals of this
// function. A decode error leaves the closure unchanged through the macro.
std::vector<Family> families() {
  // The bound space "other" differs from the space that frames the key, so mixing up the two would
  // change the re-encoded bytes. The branch is set here; KeyShapes covers a target without one.
  const auto target = make(data::graph::GraphBindingTarget::create(
      data::graph::GraphBindingPrimitive::Vector, make(branch::BranchName::create("feature/x")), space("other"),
      "key-1"));
  std::vector<Family> out;
  out.push_back({"json", "data_loss.engine.json_key",
                 encode_json_document_key(kSpace, make(JsonDocumentId::create("doc é 1"))),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto id, decode_json_document_id(s, k));
                   return encode_json_document_key(s, id);
                 }});
  // Eight different bytes, so a decoder reading them in another order than the encoder wrote them
  // would give back a different key. A value such as 0 would hide that.
  out.push_back({"event", "data_loss.engine.event_key", encode_event_key(kSpace, 0x0102030405060708ull),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto sequence, decode_event_key_sequence(s, k));
                   return encode_event_key(s, sequence);
                 }});
  out.push_back({"graph metadata", "data_loss.engine.graph_key", encode_graph_metadata_key(kSpace, graph("g")),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto g, decode_graph_metadata_key(s, k));
                   return encode_graph_metadata_key(s, g);
                 }});
  out.push_back({"graph ontology", "data_loss.engine.graph_key", encode_graph_ontology_key(kSpace, graph("g")),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto g, decode_graph_ontology_key(s, k));
                   return encode_graph_ontology_key(s, g);
                 }});
  // A node id may start with an underscore and contain a slash. Graph names may not: the refusal
  // table has "_g" and "a/b" as invalid ones.
  out.push_back({"graph node", "data_loss.engine.graph_node_key",
                 encode_graph_node_key(kSpace, graph("g"), node("_n/1")),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto d, decode_graph_node_key(s, k));
                   return encode_graph_node_key(s, d.graph, d.node);
                 }});
  // The endpoints differ, so a decoder that swapped them would fail the byte comparison.
  out.push_back({"graph edge", "data_loss.engine.graph_edge_key",
                 encode_graph_edge_key(kSpace, graph("g"), node("a"), edge("knows/x"), node("b")),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto d, decode_graph_edge_key(s, k));
                   return encode_graph_edge_key(s, d.graph, d.first_node, d.edge_type, d.second_node);
                 }});
  // The endpoints are given in the order of the reverse key, with "b" first. The decoder reports
  // them as first and second in key order, so they go back into the encoder without being swapped.
  out.push_back({"graph reverse edge", "data_loss.engine.graph_reverse_edge_key",
                 encode_graph_reverse_edge_key(kSpace, graph("g"), node("b"), edge("knows"), node("a")),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto d, decode_graph_reverse_edge_key(s, k));
                   return encode_graph_reverse_edge_key(s, d.graph, d.first_node, d.edge_type, d.second_node);
                 }});
  out.push_back({"graph type index", "data_loss.engine.graph_type_index_key",
                 encode_graph_type_index_key(kSpace, graph("g"), type("Person"), node("n")),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto d, decode_graph_type_index_key(s, k));
                   return encode_graph_type_index_key(s, d.graph, d.object_type, d.node);
                 }});
  // The decoder rebuilds the target from the first four components (kind, branch, space, key) and
  // reads the graph and node after them.
  out.push_back({"graph binding", "data_loss.engine.graph_binding_key",
                 encode_graph_binding_key(kSpace, target, graph("g"), node("n")),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto d, decode_graph_binding_key(s, k));
                   return encode_graph_binding_key(s, d.target, d.graph, d.node);
                 }});
  out.push_back({"vector collection", "data_loss.engine.vector_collection_key",
                 encode_vector_collection_key(kSpace, collection("docs")),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto c, decode_vector_collection_name(s, k));
                   return encode_vector_collection_key(s, c);
                 }});
  // The collection has a length in front, but the vector key does not: it is whatever follows, up
  // to the end of the row key.
  out.push_back({"vector", "data_loss.engine.vector_key",
                 encode_vector_key(kSpace, collection("docs"), make(VectorKey::create("v/1"))),
                 [](const ProductSpace& s, ByteSpan k) -> diagnostics::EngineResult<Bytes> {
                   MORVEX_ASSIGN_OR_RETURN(auto d, decode_vector_key(s, k));
                   return encode_vector_key(s, d.collection, d.key);
                 }});
  return out;
}

TEST(DataModelKeysTest, EveryFamilyDecodesBackByteForByte) {
  for (const Family& family : families()) {
    SCOPED_TRACE(std::string(family.name));
    // Comparing encoded bytes, not decoded names, lets one check serve families whose decoders
    // return different types.
    auto again = family.round_trip(kSpace, family.good);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(*again, family.good);
    // Another space with a name of the same length never reads it.
    auto elsewhere = family.round_trip(kOther, family.good);
    // Fatal, because the next lines read the error, which exists only when the decode failed.
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().code(), family.code);
    // The start of the message names the family, so just the common ending is compared.
    EXPECT_TRUE(elsewhere.error().message().ends_with("is not valid for the selected product space"))
        << elsewhere.error().message();
  }
}

TEST(DataModelKeysTest, DamagedKeysAreDataLossNeverACrash) {
  // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937_64 rng(1234);
  for (const Family& family : families()) {
    SCOPED_TRACE(std::string(family.name));
    // Damage does not have to be detected, since a changed key can be another valid key. What must
    // hold is that an accepted key encodes back to the same bytes and that a refused one carries
    // the family's code.
    auto check = [&](const Bytes& damaged) {
      auto decoded = family.round_trip(kSpace, damaged);
      if (decoded.has_value()) {
        // Anything accepted is a key the encoders write exactly so.
        EXPECT_EQ(*decoded, damaged);
      } else {
        EXPECT_EQ(decoded.error().code(), family.code);
        EXPECT_EQ(decoded.error().error_class(), diagnostics::ErrorClass::DataLoss);
        // A refusal carries no details and no underlying error, so its code and message are all a
        // caller gets.
        EXPECT_TRUE(decoded.error().details().empty());
        EXPECT_EQ(decoded.error().source(), nullptr);
      }
    };
    // Runs from the empty key up to one byte short of the full one. Some cuts still decode:
    // removing the last three bytes of the vector sample "v/1" leaves an empty vector key, which
    // is a valid form.
    for (size_t cut = 0; cut < family.good.size(); ++cut) {
      Bytes prefix(family.good.begin(), family.good.begin() + static_cast<ptrdiff_t>(cut));
      check(prefix);
    }
    for (int i = 0; i < 500; ++i) {
      Bytes damaged = family.good;
      // Rotates through three kinds of damage: one byte overwritten, one byte appended, and a
      // wholly random key of 0 to 47 bytes. An overwrite may pick the value already there; the key
      // is then still good and check() accepts it.
      switch (i % 3) {
        case 0: damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng()); break;
        case 1: damaged.push_back(static_cast<uint8_t>(rng())); break;
        case 2:
          damaged.assign(rng() % 48, 0);
          for (auto& b : damaged) b = static_cast<uint8_t>(rng());
          break;
      }
      check(damaged);
    }
  }
}

// One row of the refusal table: a decoder, a key it must refuse, and the exact code and message
// expected. Unlike the damage test, this one fixes which step reports the fault.
struct Refusal {
  std::string_view case_name;
  std::function<diagnostics::EngineResult<void>(ByteSpan)> decode;
  Bytes key;
  std::string_view code;
  std::string_view message;
};

// Gives decoders with different result types one signature by dropping the value and passing on
// the error. It also binds kSpace, so the keys used with it must be framed for that space.
template <class F>
std::function<diagnostics::EngineResult<void>(ByteSpan)> discard(F decode) {
  return [decode](ByteSpan key) -> diagnostics::EngineResult<void> {
    MORVEX_TRY(decode(kSpace, key));
    return {};
  };
}

// Puts any payload, valid or not, behind a correct frame, so decoding gets past the frame and
// fails in the components. framed(RowTag::GraphNode, {lp("g")}) gives 0x01, the tag, 0, 7,
// "default", 0, 1, 'g'.
Bytes framed(RowTag tag, std::initializer_list<Bytes> parts) {
  Bytes primitive = cat(parts);
  return encode_user_key(tag, "default", primitive);
}

// The table fixes the order of the checks as well as their wording. Several rows hold more than
// one fault, and the expected message tells which must be found first.
TEST(DataModelKeysTest, RefusalsNameTheFailingStep) {
  // For node keys the structure comes before the names: with the names "_g" and " " and an extra
  // byte 7, the trailing byte is reported. Without extra bytes the graph name is judged before the
  // node id, so "a/b" is reported and " " is not.
  const auto node_key = [](auto... parts) { return framed(RowTag::GraphNode, {parts...}); };
  // Edge keys take graph, first node, edge type and second node, and a missing one is reported by
  // its role. After lp("g") and lp("a") the error names the edge type; with lp("e") added it names
  // a node id.
  const auto edge_key = [](auto... parts) { return framed(RowTag::GraphEdge, {parts...}); };
  // Target components are checked one at a time as they are read. A lone "KV" is an unknown kind,
  // not a missing branch, and "_b" is an invalid branch although no space follows. Graph and node
  // are read to the end first: with "_g" and a trailing byte, the trailing byte is reported.
  const auto binding = [](auto... parts) { return framed(RowTag::GraphBinding, {parts...}); };
  const std::string_view kNode = "data_loss.engine.graph_node_key";
  const std::string_view kEdge = "data_loss.engine.graph_edge_key";
  const std::string_view kBinding = "data_loss.engine.graph_binding_key";
  const std::string_view kUtf8 = "stored vector row key field is not valid UTF-8";
  // A complete valid target, so the rows built on it fail at the graph, the node or the end of the
  // key. Its empty second component stands for no branch, which is valid, while an empty bound
  // space is refused.
  const Bytes target_ok = cat({lp("kv"), lp(""), lp("s"), lp("k")});
  // The byte literals break the framing in small steps. Bytes{0} is too short to hold a two-byte
  // length, Bytes{0, 9} promises nine bytes and has none, and Bytes{0, 4, 'a'} promises four and
  // has one. Braces list the bytes while parentheses repeat one, so Bytes(7, 1) is seven bytes of
  // value 1, one short of an event sequence.
  const std::vector<Refusal> refusals = {
      {"json not utf8", discard(decode_json_document_id), framed(RowTag::JsonDocument, {Bytes{0xFF}}),
       "data_loss.engine.json_key", "stored JSON row key is not valid UTF-8"},
      {"json bad id", discard(decode_json_document_id), framed(RowTag::JsonDocument, {raw("a\nb")}),
       "data_loss.engine.json_key", "stored JSON row key is not a valid document id"},
      {"event 7 bytes", discard(decode_event_key_sequence), framed(RowTag::Event, {Bytes(7, 1)}),
       "data_loss.engine.event_key", "stored event row key has an invalid sequence length"},
      {"event 9 bytes", discard(decode_event_key_sequence), framed(RowTag::Event, {Bytes(9, 1)}),
       "data_loss.engine.event_key", "stored event row key has an invalid sequence length"},
      {"metadata not utf8", discard(decode_graph_metadata_key), framed(RowTag::GraphMetadata, {Bytes{0, 1, 0xC0}}),
       "data_loss.engine.graph_key", kUtf8},
      {"metadata trailing", discard(decode_graph_metadata_key), framed(RowTag::GraphMetadata, {lp("g"), Bytes{0}}),
       "data_loss.engine.graph_key", "stored graph metadata row key has trailing bytes"},
      {"metadata reserved", discard(decode_graph_metadata_key), framed(RowTag::GraphMetadata, {lp("_g")}),
       "data_loss.engine.graph_key", "stored graph metadata row key contains an invalid graph name"},
      {"ontology missing", discard(decode_graph_ontology_key), framed(RowTag::GraphOntology, {Bytes{0}}),
       "data_loss.engine.graph_key", "stored graph ontology row key is missing a graph name"},
      {"node missing id", discard(decode_graph_node_key), node_key(lp("g")), kNode,
       "stored graph node row key is missing a node id"},
      {"node trailing before names", discard(decode_graph_node_key), node_key(lp("_g"), lp(" "), Bytes{7}), kNode,
       "stored graph node row key has trailing bytes"},
      {"node blank id", discard(decode_graph_node_key), node_key(lp("g"), lp(" ")), kNode,
       "stored graph node row key contains an invalid node id"},
      {"node bad graph first", discard(decode_graph_node_key), node_key(lp("a/b"), lp(" ")), kNode,
       "stored graph node row key contains an invalid graph name"},
      {"edge with reverse tag", discard(decode_graph_reverse_edge_key),
       encode_graph_edge_key(kSpace, graph("g"), node("a"), edge("e"), node("b")),
       "data_loss.engine.graph_reverse_edge_key",
       "stored graph reverse edge row key is not valid for the selected product space"},
      {"edge missing graph", discard(decode_graph_edge_key), edge_key(Bytes{0, 9}), kEdge,
       "stored graph edge row key is missing a graph"},
      {"edge missing type", discard(decode_graph_edge_key), edge_key(lp("g"), lp("a")), kEdge,
       "stored graph edge row key is missing an edge type"},
      {"edge missing second", discard(decode_graph_edge_key), edge_key(lp("g"), lp("a"), lp("e")), kEdge,
       "stored graph edge row key is missing a node id"},
      {"edge trailing", discard(decode_graph_edge_key), edge_key(lp("g"), lp("a"), lp("e"), lp("b"), Bytes{1}),
       kEdge, "stored graph edge row key has trailing bytes"},
      {"edge reserved type", discard(decode_graph_edge_key), edge_key(lp("g"), lp("a"), lp("_e"), lp("b")), kEdge,
       "stored graph edge key contains an invalid edge type"},
      {"edge bad second node", discard(decode_graph_edge_key), edge_key(lp("g"), lp("a"), lp("e"), lp("")), kEdge,
       "stored graph edge key contains an invalid node id"},
      {"type index bad type", discard(decode_graph_type_index_key),
       framed(RowTag::GraphTypeIndex, {lp("g"), lp("_T"), lp("n")}), "data_loss.engine.graph_type_index_key",
       "stored graph type index row key contains an invalid object type"},
      {"type index missing type", discard(decode_graph_type_index_key), framed(RowTag::GraphTypeIndex, {lp("g")}),
       "data_loss.engine.graph_type_index_key", "stored graph type index row key is missing an object type"},
      {"binding kind case", discard(decode_graph_binding_key), binding(lp("KV")), kBinding,
       "stored graph binding row key contains an unknown primitive kind"},
      {"binding missing kind", discard(decode_graph_binding_key), binding(Bytes{0}), kBinding,
       "stored graph binding row key is missing primitive kind"},
      {"binding missing branch", discard(decode_graph_binding_key), binding(lp("kv")), kBinding,
       "stored graph binding row key is missing branch"},
      {"binding bad branch", discard(decode_graph_binding_key), binding(lp("kv"), lp("_b")), kBinding,
       "stored graph binding row key contains an invalid branch"},
      {"binding missing space", discard(decode_graph_binding_key), binding(lp("kv"), lp("")), kBinding,
       "stored graph binding row key is missing bound space"},
      {"binding bad space", discard(decode_graph_binding_key), binding(lp("kv"), lp(""), lp("")), kBinding,
       "stored graph binding row key contains an invalid bound space"},
      {"binding missing key", discard(decode_graph_binding_key), binding(lp("kv"), lp(""), lp("s")), kBinding,
       "stored graph binding row key is missing bound key"},
      {"binding bad key", discard(decode_graph_binding_key), binding(lp("kv"), lp(""), lp("s"), lp(" ")), kBinding,
       "stored graph binding row key contains an invalid target"},
      {"binding missing graph", discard(decode_graph_binding_key), binding(target_ok), kBinding,
       "stored graph binding row key is missing a graph name"},
      {"binding missing node", discard(decode_graph_binding_key), binding(target_ok, lp("g")), kBinding,
       "stored graph binding row key is missing a node id"},
      {"binding trailing", discard(decode_graph_binding_key), binding(target_ok, lp("_g"), lp("n"), Bytes{0}),
       kBinding, "stored graph binding row key has trailing bytes"},
      {"binding bad graph", discard(decode_graph_binding_key), binding(target_ok, lp("_g"), lp("n")), kBinding,
       "stored graph binding row key contains an invalid graph name"},
      {"collection truncated", discard(decode_vector_collection_name),
       framed(RowTag::VectorCollection, {Bytes{0, 4, 'a'}}), "data_loss.engine.vector_collection_key",
       "stored vector collection row key is truncated"},
      {"collection trailing", discard(decode_vector_collection_name),
       framed(RowTag::VectorCollection, {lp("c"), Bytes{1}}), "data_loss.engine.vector_collection_key",
       "stored vector collection row key has trailing bytes"},
      {"collection slash", discard(decode_vector_collection_name), framed(RowTag::VectorCollection, {lp("a/b")}),
       "data_loss.engine.vector_collection_key",
       "stored vector collection row key contains an invalid collection name"},
      {"vector missing collection", discard(decode_vector_key), framed(RowTag::Vector, {Bytes{0}}),
       "data_loss.engine.vector_key", "stored vector row key is missing a collection name"},
      {"vector key not utf8", discard(decode_vector_key), framed(RowTag::Vector, {lp("c"), Bytes{0xFF}}),
       "data_loss.engine.vector_key", "stored vector row key contains a non-UTF-8 vector key"},
      {"vector bad collection", discard(decode_vector_key), framed(RowTag::Vector, {lp("_c")}),
       "data_loss.engine.vector_key", "stored vector row key contains an invalid collection name"},
      {"vector key zero byte", discard(decode_vector_key), framed(RowTag::Vector, {lp("c"), Bytes{0}}),
       "data_loss.engine.vector_key", "stored vector row key contains an invalid vector key"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(std::string(refusal.case_name));
    auto decoded = refusal.decode(refusal.key);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code(), refusal.code);
    // Compared in full, so rewording a decoder message means changing its row here too.
    EXPECT_EQ(decoded.error().message(), refusal.message);
  }
}

// Pins the stored layout against bytes put together by hand. A round trip alone would not notice
// an encoder and decoder that changed in the same way.
TEST(DataModelKeysTest, KeyShapes) {
  // An empty vector key: the collection component alone.
  Bytes empty_vector = framed(RowTag::Vector, {lp("c")});
  auto decoded = decode_vector_key(kSpace, empty_vector);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->collection.as_str(), "c");
  EXPECT_EQ(decoded->key.as_str(), "");

  // The two copies of an edge differ only in tag and endpoint order.
  Bytes forward = encode_graph_edge_key(kSpace, graph("g"), node("a"), edge("e"), node("bb"));
  // "a" and "bb" differ in length, so keeping the forward order by mistake would change the length
  // bytes as well as the text.
  Bytes reverse = encode_graph_reverse_edge_key(kSpace, graph("g"), node("bb"), edge("e"), node("a"));
  EXPECT_EQ(forward, framed(RowTag::GraphEdge, {lp("g"), lp("a"), lp("e"), lp("bb")}));
  EXPECT_EQ(reverse, framed(RowTag::GraphReverseEdge, {lp("g"), lp("bb"), lp("e"), lp("a")}));

  // Prefixes select exactly the keys with those components.
  Bytes out_prefix = encode_graph_outgoing_edge_prefix(kSpace, graph("g"), node("a"));
  // This form of std::equal reads as many bytes from the key as the prefix has, so the key must
  // not be shorter than the prefix.
  EXPECT_TRUE(std::equal(out_prefix.begin(), out_prefix.end(), forward.begin()));
  // The name "ab" starts with "a", yet its key lies outside the prefix: the node component starts
  // 0, 2 in the key and 0, 1 in the prefix. The length in front keeps a scan for one node from
  // picking up longer names.
  Bytes other_node = encode_graph_edge_key(kSpace, graph("g"), node("ab"), edge("e"), node("b"));
  EXPECT_FALSE(std::equal(out_prefix.begin(), out_prefix.end(), other_node.begin()));
  // Incoming edges are found through the reverse copy, where the node the edge points to comes
  // first.
  Bytes typed = encode_graph_incoming_edge_type_prefix(kSpace, graph("g"), node("bb"), edge("e"));
  EXPECT_TRUE(std::equal(typed.begin(), typed.end(), reverse.begin()));

  // A binding with no branch has an empty branch component and decodes to none.
  auto target = make(data::graph::GraphBindingTarget::create(data::graph::GraphBindingPrimitive::Json, std::nullopt,
                                                             space("s"), "doc"));
  Bytes binding = encode_graph_binding_key(kSpace, target, graph("g"), node("n"));
  // The empty branch still takes its two length bytes, 0, 0, so the space, key, graph and node
  // stay in their places whether or not a branch is set.
  EXPECT_EQ(binding, framed(RowTag::GraphBinding, {lp("json"), lp(""), lp("s"), lp("doc"), lp("g"), lp("n")}));
  auto decoded_binding = decode_graph_binding_key(kSpace, binding);
  ASSERT_TRUE(decoded_binding.has_value());
  EXPECT_FALSE(decoded_binding->target.branch().has_value());
  EXPECT_EQ(decoded_binding->target, target);
  // Stops after the bound key, so it matches the bindings of this target whatever their graph and
  // node.
  Bytes target_prefix = encode_graph_binding_target_prefix(kSpace, target);
  EXPECT_TRUE(std::equal(target_prefix.begin(), target_prefix.end(), binding.begin()));

  // Fixed byte forms of the other families.
  auto id = make(JsonDocumentId::create("d1"));
  // The encoded value has no length, and a 0xFF byte divides it from the document id. That byte
  // cannot occur in UTF-8 text, so with a UTF-8 id the last 0xFF in the key is the divider, even
  // if the value holds some of its own.
  EXPECT_EQ(encode_json_index_entry_key(kSpace, "idx", as_bytes("V"), id),
            framed(RowTag::JsonIndexEntry, {lp("idx"), raw("V"), Bytes{0xFF}, raw("d1")}));
  // With an empty value the key ends after the index name; the 0xFF divider belongs to entry keys.
  EXPECT_EQ(encode_json_index_key(RowTag::JsonIndexDefinition, kSpace, "idx", {}),
            framed(RowTag::JsonIndexDefinition, {lp("idx")}));
  // 258 is 1 * 256 + 2, so the last two bytes are 1 and 2. With the highest byte first and a fixed
  // width, comparing keys byte by byte sorts events by sequence number.
  EXPECT_EQ(encode_event_key(kSpace, 258), framed(RowTag::Event, {Bytes{0, 0, 0, 0, 0, 0, 1, 2}}));
  EXPECT_EQ(encode_event_metadata_key(kSpace), framed(RowTag::EventMetadata, {raw("meta")}));
  // The event type needs its length in front because the sequence follows it; the sequence needs
  // none because it is eight bytes wide.
  EXPECT_EQ(encode_event_type_index_key(kSpace, "click", 1),
            framed(RowTag::EventTypeIndex, {lp("click"), Bytes{0, 0, 0, 0, 0, 0, 0, 1}}));
  // The same bytes as the key of an empty vector key in this collection, so a scan by this prefix
  // includes that row.
  EXPECT_EQ(encode_vector_collection_entry_prefix(kSpace, collection("c")), framed(RowTag::Vector, {lp("c")}));
  EXPECT_EQ(encode_graph_type_index_type_prefix(kSpace, graph("g"), type("T")),
            framed(RowTag::GraphTypeIndex, {lp("g"), lp("T")}));
}

// The encoders as they were before keys were sized once and filled in place:
// every component appended to a growing vector, the primitive key built apart
// and copied behind the frame. The bytes they give are the stored format.
namespace appending {

// High byte first: 255 gives 0, 255 and 256 gives 1, 0. The casts keep 16 bits, so a component may
// be at most 65535 bytes long for its length to be stored correctly.
void u16be(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
// Copies by the view's length, so zero bytes inside the data are kept.
void text(Bytes& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void component(Bytes& out, std::string_view bytes) {
  u16be(out, bytes.size());
  text(out, bytes);
}
// Starts with the top byte at shift 56 and ends with the lowest at shift 0, giving eight bytes
// even for small values.
void u64be(Bytes& out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
// The frame is 0x01, the tag byte, the two-byte length of the space name and the name, followed by
// the payload with no mark between them. For "default" the payload starts after 1 + 1 + 2 + 7 = 11
// bytes.
Bytes user_key(RowTag tag, const ProductSpace& space, const Bytes& primitive) {
  Bytes key;
  key.push_back(0x01);
  key.push_back(static_cast<uint8_t>(tag));
  u16be(key, space.as_str().size());
  text(key, space.as_str());
  key.insert(key.end(), primitive.begin(), primitive.end());
  return key;
}
// For keys whose whole payload is length-prefixed. A prefix key is the same call with fewer texts,
// which is why prefixes end on a component boundary.
Bytes components(RowTag tag, const ProductSpace& space, std::initializer_list<std::string_view> texts) {
  Bytes primitive;
  for (std::string_view each : texts) component(primitive, each);
  return user_key(tag, space, primitive);
}
// The four target components in stored order, shared by the binding key, its target prefix and the
// suffix case.
Bytes binding_target(const GraphBindingTarget& target) {
  Bytes out;
  component(out, data::graph::name(target.primitive()));
  // A missing branch becomes an empty view and is written as the length 0, 0, not left out.
  component(out, target.branch() ? std::string_view(target.branch()->as_str()) : std::string_view());
  component(out, target.space().as_str());
  component(out, target.key());
  return out;
}

}  // namespace appending

// Texts that names accept but that stress a length-prefixed encoder: multi-byte
// characters, characters whose bytes include 0xBF and 0xFF-adjacent values,
// lengths of 1, at and around 255/256, and the name's maximum.
std::string awkward_text(std::mt19937_64& rng, size_t max_bytes, bool allow_empty) {
  static constexpr std::string_view kPieces[] = {"a", "Z", "0", "-", ".", "\xC3\xA9", "\xC3\xBF", "\xE2\x82\xAC",
                                                 "\xF0\x9D\x84\x9E", "\xEF\xBF\xBD"};
  // The lengths around 255 and 256 cross the point where the high length byte stops being zero.
  // max_bytes must be at least 1 because of the last entry.
  std::vector<size_t> lengths{1, 2, 255, 256, 257, max_bytes, max_bytes - 1};
  if (allow_empty) lengths.push_back(0);
  // One time in four up to 39 bytes are added, then the result is capped. If max_bytes were 128,
  // then 255, 256, 257 and the maximum would all become 128, so short names hit their limit often.
  size_t target = std::min(max_bytes, lengths[rng() % lengths.size()] + (rng() % 4 == 0 ? rng() % 40 : 0));
  std::string out;
  while (out.size() < target) {
    std::string_view piece = kPieces[rng() % std::size(kPieces)];
    // A piece that would pass the target is replaced by a single "b". The text thus ends at
    // exactly the target length and no multi-byte character is cut. Each pass adds at least one
    // byte, so the loop ends.
    out.append(out.size() + piece.size() <= target ? piece : std::string_view("b"));
  }
  return out;
}

template <class Name>
Name awkward_name(std::mt19937_64& rng, bool allow_empty = false) {
  std::string text = awkward_text(rng, Name::kMaxBytes, allow_empty);
  auto name = Name::create(text);
  EXPECT_TRUE(name.has_value()) << text.size() << " bytes: " << name.error().to_string();
  // After a refused name the round goes on with "x", so the error is reported without reading a
  // value that is not there.
  return name ? std::move(*name) : make(Name::create("x"));
}

// Raw bytes: empty, zero bytes, 0xFF runs, mixed, and long.
std::string awkward_bytes(std::mt19937_64& rng, size_t max_bytes) {
  // 4096 and max_bytes give long inputs; the cap below keeps the fixed lengths within a smaller
  // limit.
  std::vector<size_t> lengths{0, 1, 2, 3, 255, 256, 4096, max_bytes};
  size_t length = std::min(max_bytes, lengths[rng() % lengths.size()]);
  std::string out;
  while (out.size() < length) {
    // Runs of one to nine bytes, shortened at the end to hit the length exactly.
    size_t run = std::min<size_t>(length - out.size(), 1 + rng() % 9);
    // Zero runs and 0xFF runs each come up about one time in four, and random bytes in the other
    // half, since 2 and 3 both go to the default branch.
    switch (rng() % 4) {
      case 0: out.append(run, '\x00'); break;
      case 1: out.append(run, '\xFF'); break;
      default:
        for (size_t index = 0; index < run; ++index) out.push_back(static_cast<char>(rng()));
    }
  }
  return out;
}

// Each round draws one set of inputs and builds each listed key twice, with the real encoder and
// with the appending one. The comparisons are fatal, so the first difference ends the test, and
// the trace gives its round.
TEST(DataModelKeysTest, EveryEncoderWritesTheBytesOfTheAppendingEncoder) {
  std::mt19937_64 rng(20261220);
  namespace old = appending;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto space = awkward_name<ProductSpace>(rng);
    const auto graph = awkward_name<GraphName>(rng);
    const auto first = awkward_name<GraphNodeId>(rng);
    const auto second = awkward_name<GraphNodeId>(rng);
    const auto edge_type = awkward_name<GraphEdgeType>(rng);
    const auto object_type = awkward_name<GraphTypeName>(rng);
    const auto vectors = awkward_name<VectorCollectionName>(rng);
    // The vector key alone may be empty here; the names drawn above it have at least one byte.
    const auto vector_key = awkward_name<VectorKey>(rng, true);
    const auto document = awkward_name<JsonDocumentId>(rng);
    // May be longer than the 65535 bytes a two-byte length can express. A kv key is stored raw
    // after the frame, so no such length is needed.
    const std::string raw_key = awkward_bytes(rng, 70000);
    // Written with a length in front, so it has to stay within the component limit, as does the
    // event type below.
    const std::string index_name = awkward_bytes(rng, kMaxComponentBytes);
    const std::string encoded_value = awkward_bytes(rng, 5000);
    const std::string event_type = awkward_bytes(rng, kMaxComponentBytes);
    // Zero, all ones and alternating 0xFF and 0x00 bytes show a lost or misplaced byte that a
    // small number would not.
    const uint64_t sequences[] = {0, 1, 0xFF, 0xFF00FF00FF00FF00ull, ~0ull, rng()};
    const uint64_t sequence = sequences[rng() % std::size(sequences)];
    std::optional<branch::BranchName> bound_branch;
    // Set in about half the rounds, so both the empty and the filled branch component are
    // compared.
    if (rng() % 2) bound_branch = make(branch::BranchName::create("feature/" + std::to_string(rng() % 1000)));
    const auto target = make(GraphBindingTarget::create(
        rng() % 2 ? data::graph::GraphBindingPrimitive::Json : data::graph::GraphBindingPrimitive::Kv,
        std::move(bound_branch), awkward_name<ProductSpace>(rng), awkward_text(rng, GraphBindingTarget::kMaxKeyBytes, false)));

    // Runs the appenders from left to right on one buffer, so the order of the arguments is the
    // order of the bytes.
    auto prim = [](auto&&... appenders) {
      Bytes out;
      (appenders(out), ...);
      return out;
    };
    // These helpers return closures that hold views, not copies. The strings they refer to are
    // locals of the round and outlive the calls.
    auto c = [](std::string_view bytes) { return [bytes](Bytes& out) { old::component(out, bytes); }; };
    auto r = [](std::string_view bytes) { return [bytes](Bytes& out) { old::text(out, bytes); }; };
    auto be = [](uint64_t value) { return [value](Bytes& out) { old::u64be(out, value); }; };
    // Views into the names above, so those names must stay alive and unchanged until the table is
    // built.
    const std::string_view g = graph.as_str(), a = first.as_str(), b = second.as_str(), e = edge_type.as_str();

    struct Case {
      std::string_view name;
      Bytes now;
      Bytes before;
    };
    // Incoming prefixes pair the reverse tag with the node in first place, as in the reverse edge
    // key. The index scan case is the entry key without its 0xFF and document id, so it also
    // matches entries whose encoded value merely starts with the same bytes.
    const Case cases[] = {
        {"kv", encode_user_key(RowTag::Kv, space.as_str(), as_bytes(raw_key)),
         old::user_key(RowTag::Kv, space, prim(r(raw_key)))},
        {"scan frame", encode_user_key(RowTag::Event, space.as_str(), {}), old::user_key(RowTag::Event, space, {})},
        {"json document", encode_json_document_key(space, document),
         old::user_key(RowTag::JsonDocument, space, prim(r(document.as_str())))},
        {"json index definition", encode_json_index_key(RowTag::JsonIndexDefinition, space, index_name, {}),
         old::user_key(RowTag::JsonIndexDefinition, space, prim(c(index_name)))},
        {"json index scan", encode_json_index_key(RowTag::JsonIndexEntry, space, index_name, as_bytes(encoded_value)),
         old::user_key(RowTag::JsonIndexEntry, space, prim(c(index_name), r(encoded_value)))},
        {"json index entry", encode_json_index_entry_key(space, index_name, as_bytes(encoded_value), document),
         old::user_key(RowTag::JsonIndexEntry, space,
                       prim(c(index_name), r(encoded_value), r("\xFF"), r(document.as_str())))},
        {"event", encode_event_key(space, sequence), old::user_key(RowTag::Event, space, prim(be(sequence)))},
        {"event metadata", encode_event_metadata_key(space), old::user_key(RowTag::EventMetadata, space, prim(r("meta")))},
        {"event type index", encode_event_type_index_key(space, event_type, sequence),
         old::user_key(RowTag::EventTypeIndex, space, prim(c(event_type), be(sequence)))},
        {"graph metadata", encode_graph_metadata_key(space, graph), old::components(RowTag::GraphMetadata, space, {g})},
        {"graph ontology", encode_graph_ontology_key(space, graph), old::components(RowTag::GraphOntology, space, {g})},
        {"graph node", encode_graph_node_key(space, graph, first), old::components(RowTag::GraphNode, space, {g, a})},
        {"graph node prefix", encode_graph_node_prefix(space, graph), old::components(RowTag::GraphNode, space, {g})},
        {"graph edge", encode_graph_edge_key(space, graph, first, edge_type, second),
         old::components(RowTag::GraphEdge, space, {g, a, e, b})},
        {"graph reverse edge", encode_graph_reverse_edge_key(space, graph, second, edge_type, first),
         old::components(RowTag::GraphReverseEdge, space, {g, b, e, a})},
        {"graph edge prefix", encode_graph_edge_prefix(space, graph), old::components(RowTag::GraphEdge, space, {g})},
        {"graph reverse edge prefix", encode_graph_reverse_edge_prefix(space, graph),
         old::components(RowTag::GraphReverseEdge, space, {g})},
        {"outgoing prefix", encode_graph_outgoing_edge_prefix(space, graph, first),
         old::components(RowTag::GraphEdge, space, {g, a})},
        {"incoming prefix", encode_graph_incoming_edge_prefix(space, graph, first),
         old::components(RowTag::GraphReverseEdge, space, {g, a})},
        {"outgoing type prefix", encode_graph_outgoing_edge_type_prefix(space, graph, first, edge_type),
         old::components(RowTag::GraphEdge, space, {g, a, e})},
        {"incoming type prefix", encode_graph_incoming_edge_type_prefix(space, graph, first, edge_type),
         old::components(RowTag::GraphReverseEdge, space, {g, a, e})},
        {"type index", encode_graph_type_index_key(space, graph, object_type, first),
         old::components(RowTag::GraphTypeIndex, space, {g, object_type.as_str(), a})},
        {"type index graph prefix", encode_graph_type_index_graph_prefix(space, graph),
         old::components(RowTag::GraphTypeIndex, space, {g})},
        {"type index type prefix", encode_graph_type_index_type_prefix(space, graph, object_type),
         old::components(RowTag::GraphTypeIndex, space, {g, object_type.as_str()})},
        {"binding target prefix", encode_graph_binding_target_prefix(space, target),
         old::user_key(RowTag::GraphBinding, space, old::binding_target(target))},
        {"binding", encode_graph_binding_key(space, target, graph, first),
         old::user_key(RowTag::GraphBinding, space, [&] {
           // Stored order is the target first, then graph and node; the target prefix relies on
           // this.
           Bytes primitive = old::binding_target(target);
           old::component(primitive, g);
           old::component(primitive, a);
           return primitive;
         }())},
        {"binding target suffix", [&] {
           // The buffer starts with one byte already in it, which shows that the encoder appends
           // to its output and does not clear or overwrite it.
           Bytes out{0x7A};
           encode_graph_binding_target_suffix(out, target);
           return out;
         }(), [&] {
           Bytes out{0x7A};
           Bytes suffix = old::binding_target(target);
           out.insert(out.end(), suffix.begin(), suffix.end());
           return out;
         }()},
        {"vector collection", encode_vector_collection_key(space, vectors),
         old::components(RowTag::VectorCollection, space, {vectors.as_str()})},
        {"vector", encode_vector_key(space, vectors, vector_key),
         old::user_key(RowTag::Vector, space, prim(c(vectors.as_str()), r(vector_key.as_str())))},
        {"vector entry prefix", encode_vector_collection_entry_prefix(space, vectors),
         old::components(RowTag::Vector, space, {vectors.as_str()})},
    };
    for (const Case& each : cases) {
      // Sizes first, so a missing or extra component shows up as two numbers; the next check then
      // compares the contents and reports the case name.
      ASSERT_EQ(each.now.size(), each.before.size()) << each.name;
      ASSERT_TRUE(each.now == each.before) << each.name;
    }
  }
}

}  // namespace
}  // namespace morvex::engine::persistence
