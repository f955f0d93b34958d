/*
 * Converts a collection's configuration to and from the bytes of its row. Encoding writes a format
 * byte followed by a JSON object. Decoding runs the other way in stages: the format byte, the JSON
 * fields into StoredCollectionConfig, then the name and the limits, and a failure at these stages
 * comes back as the same data loss error with its own message.
 */
#include "engine/data/vector/vector_collection_record.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

namespace json = core::json;
using diagnostics::EngineError;
using json::JsonContent;
using json::JsonReadError;

// Leads every encoded value; decoding refuses any other first byte before it looks at the JSON.
constexpr uint8_t kCollectionRowFormatVersion = 0x01;

EngineError collection_record_loss(std::string message) {
  return EngineError::build(engine_codes::kDataLossVectorCollection, std::move(message));
}

// Fields as read, before the name is checked against the row key and the dimension against the
// engine's limits.
struct StoredCollectionConfig {
  std::string collection;
  uint64_t dimension = 0;
  VectorDistanceMetric metric = VectorDistanceMetric::Cosine;
  std::optional<EmbeddingModelId> embedding_model;
};

Result<StoredCollectionConfig, JsonReadError> read_stored_collection_config(std::string_view text) {
  // The position in this table is the index the switch below receives, so the two must change
  // together. The false marks embedding_model as a field that may be missing.
  static constexpr json::FieldSpec kCollectionRecordFields[] = {
      {"collection"}, {"dimension"}, {"metric"}, {"embedding_model", false}};
  MORVEX_ASSIGN_OR_RETURN(JsonContent content, json::parse_content(text));
  StoredCollectionConfig stored;
  MORVEX_TRY(json::read_record_fields(
      content, kCollectionRecordFields, "StoredCollectionConfig", json::ContentSource::buffered,
      json::RepeatedFields::refused, 3, [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(stored.collection, json::read_string(*value));
            break;
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(stored.dimension, json::read_u64(*value));
            break;
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(stored.metric, read_vector_distance_metric(*value));
            break;
          }
          default:
            // Only the optional field tests the pointer; the three cases above dereference it
            // directly and so depend on their fields being required.
            if (value) {
              MORVEX_ASSIGN_OR_RETURN(stored.embedding_model, read_embedding_model_id(*value));
            }
            break;
        }
        return {};
      }));
  return stored;
}

}  // namespace

// For a collection `docs` of dimension 3 the result is byte 0x01, then
// {"collection":"docs","dimension":3,"metric":"cosine","embedding_model":null}. The members keep a
// fixed order and a missing model is written as null, so equal configurations give equal bytes,
// which the promotion planner relies on when it compares rows.
diagnostics::EngineResult<std::vector<uint8_t>> encode_collection_config(const VectorCollectionName& collection,
                                                                         const VectorConfig& config) {
  // Our writer cannot fail, so "vector collection config cannot be encoded"
  // never arises.
  std::string text;
  json::JsonWriter out(text);
  out.begin_object();
  out.key("collection");
  out.string(collection.as_str());
  out.key("dimension");
  out.unsigned_integer(config.dimension());
  out.key("metric");
  out.string(name(config.metric()));
  out.key("embedding_model");
  if (config.embedding_model()) {
    out.string(config.embedding_model()->as_str());
  } else {
    out.null();
  }
  out.end_object();
  std::vector<uint8_t> value;
  value.reserve(text.size() + 1);
  value.push_back(kCollectionRowFormatVersion);
  value.insert(value.end(), text.begin(), text.end());
  return value;
}

diagnostics::EngineResult<VectorConfig> decode_collection_config(const VectorCollectionName& collection,
                                                                 std::span<const uint8_t> value) {
  // The empty test must come first: it guards value[0] and also the size() - 1 below, which would
  // wrap around for an empty value.
  if (value.empty() || value[0] != kCollectionRowFormatVersion)
    return std::unexpected(collection_record_loss("stored vector collection config has an unknown format version"));
  auto stored = read_stored_collection_config(
      std::string_view(reinterpret_cast<const char*>(value.data()) + 1, value.size() - 1));
  if (!stored)
    return std::unexpected(
        collection_record_loss("stored vector collection config cannot be decoded: " + stored.error().message()));
  auto name = VectorCollectionName::create(std::move(stored->collection));
  if (!name) return std::unexpected(collection_record_loss("stored vector collection name is invalid"));
  // Catches a valid configuration that sits under another collection's key.
  if (*name != collection)
    return std::unexpected(collection_record_loss("stored vector collection name does not match its row key"));
  // Building through create applies the limits to stored numbers too, so a row outside them is
  // refused rather than used.
  auto config = VectorConfig::create(stored->dimension, stored->metric);
  if (!config) return std::unexpected(collection_record_loss("stored vector collection config violates engine limits"));
  // create takes only dimension and metric, so a stored model is added as a second step.
  if (stored->embedding_model) return config->with_embedding_model(std::move(*stored->embedding_model));
  return std::move(config).value();
}

}  // namespace morvex::engine::data::vector
