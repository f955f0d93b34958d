/*
 * Encodes an edge into the bytes of its stored row and decodes them again. Encoding has two roads
 * that must give identical bytes: plain names without properties are copied into a buffer of exact
 * size, and everything else is built as text through the JSON helpers. Decoding checks the
 * version, parses the JSON into loose strings, rebuilds each part through its create function, and
 * then compares the names with those the caller took from the row key. A failure at any of these
 * steps comes back as one data loss code with its own message.
 */
#include "engine/data/graph/graph_edge_record.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/data/graph/graph_edge_record_literals.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace json = core::json;

namespace {

// The parsed fields before any engine rule is applied: names are bare strings and the weight is
// unchecked until decode_graph_edge_record passes them through the create functions.
struct StoredGraphEdge {
  std::string graph;
  std::string src;
  std::string edge_type;
  std::string dst;
  double weight = 0.0;
  std::optional<json::JsonContent> properties;
};

Result<StoredGraphEdge, json::JsonReadError> read_stored_graph_edge(std::string_view json_text) {
  // A name's position here is the field number the switch below receives, so reordering one means
  // reordering the other. Only properties is marked false, and its case is the one that handles a
  // null item.
  static constexpr json::FieldSpec kStoredEdgeFields[] = {{"graph"}, {"src"},    {"edge_type"},
                                                          {"dst"},   {"weight"}, {"properties", false}};
  MORVEX_ASSIGN_OR_RETURN(json::JsonContent content, json::parse_content(json_text));
  StoredGraphEdge stored;
  MORVEX_TRY(json::read_record_fields(
      content, kStoredEdgeFields, "StoredGraphEdge", json::ContentSource::buffered, json::RepeatedFields::refused, 6,
      [&](size_t field, const json::JsonContent* item) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(stored.graph, json::read_string(*item));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(stored.src, json::read_string(*item));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(stored.edge_type, json::read_string(*item));
            return {};
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(stored.dst, json::read_string(*item));
            return {};
          }
          case 4: {
            MORVEX_ASSIGN_OR_RETURN(stored.weight, json::read_f64(*item));
            return {};
          }
          default: {
            // A null item leaves the optional empty, which the decoder takes as an edge without
            // properties.
            if (item != nullptr) stored.properties = *item;
            return {};
          }
        }
      }));
  return stored;
}

}  // namespace

std::vector<uint8_t> encode_graph_edge_record(const GraphEdgeRecord& record) {
  return encode_graph_edge_record(record.graph, record.src, record.edge_type, record.dst, record.data);
}

namespace {

// The record of an edge with properties, or with a name that needs an
// escape, built as text through the JSON writer and copied once.
std::vector<uint8_t> encode_graph_edge_record_text(const GraphName& graph, const GraphNodeId& src,
                                                   const GraphEdgeType& edge_type, const GraphNodeId& dst,
                                                   const GraphEdgeData& data) {
  // The member names and punctuation are laid down as literals (none needs
  // an escape, so the bytes are those a JSON writer gives), and the version
  // byte leads the text, so the value is one copy of it.
  std::string text;
  // The fixed text with null properties is 74 bytes, counting the version byte and the quotes
  // around the four names, so 80 leaves six for the weight. Escapes, a longer weight or properties
  // just make the string grow.
  text.reserve(80 + graph.as_str().size() + src.as_str().size() + edge_type.as_str().size() + dst.as_str().size());
  text += static_cast<char>(kGraphRecordFormatVersion);
  text += R"({"graph":)";
  json::append_json_string(text, graph.as_str());
  text += R"(,"src":)";
  json::append_json_string(text, src.as_str());
  text += R"(,"edge_type":)";
  json::append_json_string(text, edge_type.as_str());
  text += R"(,"dst":)";
  json::append_json_string(text, dst.as_str());
  text += R"(,"weight":)";
  json::append_float(text, data.weight());
  text += R"(,"properties":)";
  if (data.properties()) {
    json::JsonWriter(text).value_tree(data.properties()->value());
  } else {
    // The member is written even when there are no properties, to match the closing literal of the
    // plain road.
    text += "null";
  }
  text += '}';
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return std::vector<uint8_t>(bytes, bytes + text.size());
}

}  // namespace

std::vector<uint8_t> encode_graph_edge_record(const GraphName& graph, const GraphNodeId& src,
                                              const GraphEdgeType& edge_type, const GraphNodeId& dst,
                                              const GraphEdgeData& data) {
  // A load encodes a record per edge, nearly all without properties and
  // with names that need no escape: those are laid into the value at their
  // measured size, literals copied at known lengths, with no text to copy
  // from. The bytes are those of the writer's road above.
  if (data.properties() || !edge_record_text_is_plain(graph.as_str()) ||
      !edge_record_text_is_plain(src.as_str()) || !edge_record_text_is_plain(edge_type.as_str()) ||
      !edge_record_text_is_plain(dst.as_str())) {
    // One name that is not plain is enough to send the whole record this way, since the copying
    // below would write its bytes unescaped.
    return encode_graph_edge_record_text(graph, src, edge_type, dst, data);
  }
  std::string weight;  // short enough for the string's own room nearly always
  // The text road formats the weight with the same function, which keeps the two roads equal for
  // every weight.
  json::append_float(weight, data.weight());
  // This sum must list exactly the pieces put down below, because the copying has no bounds check:
  // a piece missing here would be written past the end, and an extra one would leave zero bytes at
  // the tail. The version byte and literals come to 74, so four one-letter names and a
  // three-character weight give 81.
  const size_t size = 1 + kEdgeRecordOpen.size() + graph.as_str().size() + kEdgeRecordBeforeSrc.size() +
                      src.as_str().size() + kEdgeRecordBeforeEdgeType.size() + edge_type.as_str().size() +
                      kEdgeRecordBeforeDst.size() + dst.as_str().size() + kEdgeRecordBeforeWeight.size() +
                      weight.size() + kEdgeRecordNoPropertiesClose.size();
  std::vector<uint8_t> value(size);
  uint8_t* at = value.data();
  *at++ = kGraphRecordFormatVersion;
  // The cursor is captured by reference, so each call carries on where the last one ended and the
  // order of calls is the order of the bytes.
  auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  put(kEdgeRecordOpen);
  put(graph.as_str());
  put(kEdgeRecordBeforeSrc);
  put(src.as_str());
  put(kEdgeRecordBeforeEdgeType);
  put(edge_type.as_str());
  put(kEdgeRecordBeforeDst);
  put(dst.as_str());
  put(kEdgeRecordBeforeWeight);
  put(weight);
  put(kEdgeRecordNoPropertiesClose);
  return value;
}

// The key's names must come in forward orientation. For an edge from a to b, a reverse row's key
// holds b first, yet the caller passes a as src and b as dst, because the stored value names them
// that way.
diagnostics::EngineResult<GraphEdgeRecord> decode_graph_edge_record(const GraphName& graph, const GraphNodeId& src,
                                                                    const GraphEdgeType& edge_type,
                                                                    const GraphNodeId& dst,
                                                                    std::span<const uint8_t> value) {
  auto loss = [](std::string message) {
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kDataLossGraphEdgeRecord, std::move(message)));
  };
  auto text = graph_record_json_text(value);
  if (!text) return loss("stored graph edge record has an unknown format version");
  auto stored = read_stored_graph_edge(*text);
  if (!stored) return loss("stored graph edge record cannot be decoded: " + stored.error().message());
  // Stored names go through the same create functions as new ones, so text that breaks a naming
  // rule is reported as a bad record before it is compared with the key.
  auto stored_graph = GraphName::create(std::move(stored->graph));
  if (!stored_graph) return loss("stored graph edge record graph name is invalid");
  auto stored_src = GraphNodeId::create(std::move(stored->src));
  if (!stored_src) return loss("stored graph edge record source id is invalid");
  auto stored_type = GraphEdgeType::create(std::move(stored->edge_type));
  if (!stored_type) return loss("stored graph edge record type is invalid");
  auto stored_dst = GraphNodeId::create(std::move(stored->dst));
  if (!stored_dst) return loss("stored graph edge record destination id is invalid");
  // A well-formed record under the wrong key is refused too: otherwise a reader would be handed a
  // different edge from the one it looked up.
  if (stored_graph->as_str() != graph.as_str() || stored_src->as_str() != src.as_str() ||
      stored_type->as_str() != edge_type.as_str() || stored_dst->as_str() != dst.as_str())
    return loss("stored graph edge identity does not match its row key");
  std::optional<GraphProperties> properties;
  if (stored->properties) {
    auto built = GraphProperties::create(json::to_value_tree(*stored->properties));
    // The underlying error is replaced by the data loss code, since the fault lies in stored bytes
    // and not in a caller's argument.
    if (!built) return loss("stored graph edge properties violate engine limits");
    properties = std::move(*built);
  }
  // Going through create keeps the finite weight rule for stored edges as well.
  auto data = GraphEdgeData::create(stored->weight, std::move(properties));
  if (!data) return loss("stored graph edge weight violates engine limits");
  return GraphEdgeRecord{std::move(*stored_graph), std::move(*stored_src), std::move(*stored_type),
                         std::move(*stored_dst), std::move(*data)};
}

}  // namespace morvex::engine::data::graph
