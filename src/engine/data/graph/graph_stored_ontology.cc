/*
 * Turns a graph ontology record into framed JSON bytes and back. Encoding walks the record's maps
 * and writes JSON into one string, which framed_graph_record then wraps. Decoding has two stages:
 * the read functions parse the text into plain Stored structs, checking JSON shape and kinds, and
 * decode_graph_ontology_record then rebuilds the domain values through their create functions. A
 * failure in either stage carries the same data-loss code, and no partly filled record is
 * returned. Writer and reader spell the member names separately, so a change to one needs the same
 * change in the other.
 */
#include "engine/data/graph/graph_stored_ontology.h"

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/json_messages.h"
#include "core/json/record_reader.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace json = core::json;

namespace {

// Shared by properties_from_stored and the decoder, so the message, not the code, tells one defect
// from another.
constexpr std::string_view kOntologyLoss = engine_codes::kDataLossGraphOntologyRecord;

struct StoredObjectType {
  StoredPropertyMap properties;
};

// Source and target are still unchecked text here; they become GraphTypeName values in the
// decoder.
struct StoredLinkType {
  std::string source;
  std::string target;
  std::optional<std::string> cardinality;
  StoredPropertyMap properties;
};

struct StoredGraphOntology {
  std::string graph;
  std::string status;
  std::map<std::string, StoredObjectType> object_types;
  std::map<std::string, StoredLinkType> link_types;
};

// Every ontology record takes the full array form only.
Result<json::BoundFields, json::JsonReadError> bind_ontology_fields(const json::JsonContent& value,
                                                                    std::span<const json::FieldSpec> fields,
                                                                    std::string_view struct_name) {
  // Slots start null, and a field that never arrives stays null. Fields listed with `false` go
  // through read_optional_text, which tests for that; the others are dereferenced directly.
  json::BoundFields bound(fields.size(), nullptr);
  MORVEX_TRY(json::read_record_fields(value, fields, struct_name, json::ContentSource::buffered,
                                      json::RepeatedFields::refused, fields.size(),
                                      [&](size_t field, const json::JsonContent* item) -> Result<void, json::JsonReadError> {
                                        // Keeps a pointer and not a copy, so the bound fields can
                                        // be used only while the parsed content lives.
                                        bound[field] = item;
                                        return {};
                                      }));
  return bound;
}

// A null pointer means the field was not given and yields an empty optional, not an error. A value
// that is given must read as a string, or its error is passed on.
Result<std::optional<std::string>, json::JsonReadError> read_optional_text(const json::JsonContent* value) {
  if (value == nullptr) return std::optional<std::string>();
  MORVEX_ASSIGN_OR_RETURN(std::string text, json::read_string(*value));
  return std::optional<std::string>(std::move(text));
}

// A JSON object of names; a repeated name keeps its last value.
template <class T, class ReadOne>
Result<std::map<std::string, T>, json::JsonReadError> read_name_map(const json::JsonContent& value, ReadOne read_one) {
  // Without this test a value of the wrong kind could pass for an empty map.
  if (value.kind != json::JsonContent::Kind::map)
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "a map")));
  std::map<std::string, T> map;
  for (const auto& entry : value.entries) {
    // Each value is read before it is stored, so a malformed earlier duplicate fails the whole map
    // even though a later one would have replaced it.
    MORVEX_ASSIGN_OR_RETURN(T item, read_one(entry.value));
    map.insert_or_assign(entry.key, std::move(item));
  }
  return map;
}

Result<StoredPropertyDef, json::JsonReadError> read_property_def(const json::JsonContent& value) {
  // The position in this table is the slot in `fields`: value_type is 0, required is 1. Reordering
  // the table means changing the indexes below, and it also changes the array form that is
  // accepted.
  static constexpr json::FieldSpec kPropertyDefFields[] = {{"value_type", false}, {"required"}};
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_ontology_fields(value, kPropertyDefFields, "StoredPropertyDef"));
  StoredPropertyDef definition;
  MORVEX_ASSIGN_OR_RETURN(definition.value_type, read_optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(definition.required, json::read_bool(*fields[1]));
  return definition;
}

Result<StoredPropertyMap, json::JsonReadError> read_property_map(const json::JsonContent& value) {
  return read_name_map<StoredPropertyDef>(value, read_property_def);
}

Result<StoredObjectType, json::JsonReadError> read_object_type(const json::JsonContent& value) {
  static constexpr json::FieldSpec kObjectTypeFields[] = {{"properties"}};
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_ontology_fields(value, kObjectTypeFields, "StoredObjectType"));
  StoredObjectType type;
  MORVEX_ASSIGN_OR_RETURN(type.properties, read_property_map(*fields[0]));
  return type;
}

Result<StoredLinkType, json::JsonReadError> read_link_type(const json::JsonContent& value) {
  static constexpr json::FieldSpec kLinkTypeFields[] = {
      {"source"}, {"target"}, {"cardinality", false}, {"properties"}};
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_ontology_fields(value, kLinkTypeFields, "StoredLinkType"));
  StoredLinkType type;
  MORVEX_ASSIGN_OR_RETURN(type.source, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(type.target, json::read_string(*fields[1]));
  // Passed as a pointer, unlike its neighbours, because slot 2 may be null.
  MORVEX_ASSIGN_OR_RETURN(type.cardinality, read_optional_text(fields[2]));
  MORVEX_ASSIGN_OR_RETURN(type.properties, read_property_map(*fields[3]));
  return type;
}

Result<StoredGraphOntology, json::JsonReadError> read_stored_ontology(std::string_view text) {
  static constexpr json::FieldSpec kOntologyFields[] = {{"graph"}, {"status"}, {"object_types"}, {"link_types"}};
  // `content` must stay alive until the last field is read, since the bound fields point to parsed
  // values; the result owns its own strings.
  MORVEX_ASSIGN_OR_RETURN(json::JsonContent content, json::parse_content(text));
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_ontology_fields(content, kOntologyFields, "StoredGraphOntology"));
  StoredGraphOntology stored;
  MORVEX_ASSIGN_OR_RETURN(stored.graph, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(stored.status, json::read_string(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(stored.object_types, read_name_map<StoredObjectType>(*fields[2], read_object_type));
  MORVEX_ASSIGN_OR_RETURN(stored.link_types, read_name_map<StoredLinkType>(*fields[3], read_link_type));
  return stored;
}

void write_optional_text(json::JsonWriter& writer, const std::optional<std::string>& text) {
  if (text)
    writer.string(*text);
  else
    writer.null();
}

// Goes through StoredPropertyMap, whose std::string keys sort by bytes, so the written order does
// not rest on how GraphPropertyMap is ordered.
void write_property_map(json::JsonWriter& writer, const GraphPropertyMap& properties) {
  writer.begin_object();
  for (const auto& [name, definition] : properties_to_stored(properties)) {
    writer.key(name);
    writer.begin_object();
    writer.key("value_type");
    write_optional_text(writer, definition.value_type);
    writer.key("required");
    writer.boolean(definition.required);
    writer.end_object();
  }
  writer.end_object();
}

}  // namespace

StoredPropertyMap properties_to_stored(const GraphPropertyMap& properties) {
  StoredPropertyMap stored;
  for (const auto& [name, definition] : properties)
    stored.emplace(name, StoredPropertyDef{definition.value_type(), definition.required()});
  return stored;
}

diagnostics::EngineResult<GraphPropertyPairs> properties_from_stored(const StoredPropertyMap& properties) {
  GraphPropertyPairs pairs;
  for (const auto& [name, stored] : properties) {
    // The error from create is replaced, because a bad hint found here is a defect of the stored
    // data and not of a caller's argument.
    auto definition = GraphPropertyDef::create(stored.value_type, stored.required);
    if (!definition)
      return std::unexpected(diagnostics::EngineError::build(
          kOntologyLoss, "stored graph ontology contains an invalid property definition"));
    pairs.emplace_back(name, std::move(*definition));
  }
  return pairs;
}

std::vector<uint8_t> encode_graph_ontology_record(const GraphOntologyRecord& record) {
  // The maps are keyed by GraphTypeName, whose order is the bytes of the
  // text, so iteration already gives ascending byte order.
  std::string text;
  // The writer fills `text`, so the outer object must be closed before the text is framed. A draft
  // graph named demo with no types gives
  // {"graph":"demo","status":"draft","object_types":{},"link_types":{}}.
  json::JsonWriter writer(text);
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph.as_str());
  writer.key("status");
  // Whatever is not Draft is written as "frozen", so a further status would need its own spelling
  // here and a branch in the decoder.
  writer.string(record.status == GraphOntologyStatus::Draft ? "draft" : "frozen");
  writer.key("object_types");
  writer.begin_object();
  for (const auto& [name, definition] : record.object_types) {
    writer.key(name.as_str());
    writer.begin_object();
    writer.key("properties");
    write_property_map(writer, definition.properties);
    writer.end_object();
  }
  writer.end_object();
  writer.key("link_types");
  writer.begin_object();
  for (const auto& [name, definition] : record.link_types) {
    writer.key(name.as_str());
    writer.begin_object();
    writer.key("source");
    writer.string(definition.source().as_str());
    writer.key("target");
    writer.string(definition.target().as_str());
    writer.key("cardinality");
    write_optional_text(writer, definition.cardinality());
    writer.key("properties");
    write_property_map(writer, definition.properties());
    writer.end_object();
  }
  writer.end_object();
  writer.end_object();
  return framed_graph_record(text);
}

// The first defect met decides the message: framing, JSON, graph name, row identity, status, then
// object types and link types in key order.
diagnostics::EngineResult<GraphOntologyRecord> decode_graph_ontology_record(const GraphName& graph,
                                                                            std::span<const uint8_t> value) {
  auto loss = [](std::string_view what) {
    return std::unexpected(diagnostics::EngineError::build(kOntologyLoss, "stored graph ontology " + std::string(what)));
  };
  auto text = graph_record_json_text(value);
  if (!text) return loss("has an unknown format version");
  auto stored = read_stored_ontology(*text);
  if (!stored) return loss("cannot be decoded: " + stored.error().message());
  auto stored_graph = GraphName::create(std::move(stored->graph));
  if (!stored_graph) return loss("contains an invalid graph name");
  // Catches a value that sits under another graph's row. It has to come before the next statement,
  // which moves the stored name into the record.
  if (stored_graph->as_str() != graph.as_str()) return loss("identity does not match its row key");
  GraphOntologyRecord record(std::move(*stored_graph));
  if (stored->status == "draft")
    record.status = GraphOntologyStatus::Draft;
  else if (stored->status == "frozen")
    record.status = GraphOntologyStatus::Frozen;
  else
    return loss("contains an unknown status");

  for (auto& [key, stored_type] : stored->object_types) {
    auto name = GraphTypeName::create(key);
    if (!name) return loss("contains an invalid type name");
    // Returned unchanged, since properties_from_stored already builds its error with the data-loss
    // code.
    MORVEX_ASSIGN_OR_RETURN(GraphPropertyPairs pairs, properties_from_stored(stored_type.properties));
    // Property names are checked at this point; the step before looked only at the hints.
    auto properties = validated_properties(std::move(pairs));
    if (!properties) return loss("contains an invalid object type");
    record.put_object_type(GraphObjectTypeDef{std::move(*name), std::move(*properties)});
  }
  // Source and target are checked as names but not looked up in object_types, so a link to a type
  // the record lacks still decodes.
  for (auto& [key, stored_type] : stored->link_types) {
    auto name = GraphTypeName::create(key);
    if (!name) return loss("contains an invalid type name");
    auto source = GraphTypeName::create(std::move(stored_type.source));
    if (!source) return loss("contains an invalid link source");
    auto target = GraphTypeName::create(std::move(stored_type.target));
    if (!target) return loss("contains an invalid link target");
    MORVEX_ASSIGN_OR_RETURN(GraphPropertyPairs pairs, properties_from_stored(stored_type.properties));
    // `*name` is copied, not moved, because it is needed again as the map key below.
    auto definition = GraphLinkTypeDef::create(*name, std::move(*source), std::move(*target),
                                               std::move(stored_type.cardinality), std::move(pairs));
    if (!definition) return loss("contains an invalid link type");
    record.link_types.insert_or_assign(std::move(*name), std::move(*definition));
  }
  return record;
}

}  // namespace morvex::engine::data::graph
