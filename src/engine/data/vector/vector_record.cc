/*
 * Converts vector records to and from their stored row value, which is one format version byte
 * followed by a JSON object. Decoding strips the byte, tries the canonical reader when the
 * expected collection and key are known, and falls back to the general JSON reader. Only then does
 * decode_vector_record build the engine types, which apply their limits, and compare the stored
 * identity with the row's. The payload function stops before that stage and writes just the
 * embedding and metadata as plain JSON. Failures to read a row share one data loss code and differ
 * in their message.
 */
#include "engine/data/vector/vector_record.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/data/vector/vector_record_fast_reader.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

namespace json = core::json;
using diagnostics::EngineError;
using json::JsonContent;
using json::JsonReadError;

constexpr std::string_view kVectorRecordLoss = engine_codes::kDataLossVectorRecord;

EngineError vector_record_loss(std::string message) { return EngineError::build(kVectorRecordLoss, std::move(message)); }

// The record as it stands in the row, before any engine rule is applied.
struct StoredVectorRecord {
  std::string collection;
  std::string key;
  uint64_t vector_revision = 0;
  std::vector<float> embedding;
  // Left empty when the canonical row holds the text "null"; otherwise a raw tree that
  // VectorMetadata has not checked yet.
  std::optional<nlohmann::json> metadata;
};

// An integer element rounds straight to the nearest f32 (no detour through
// f64, which could round twice); other numbers round from f64.
Result<float, JsonReadError> read_embedding_element(const JsonContent& value) {
  switch (value.kind) {
    // For 2^60 + 2^36 + 1 the direct cast gives 2^60 + 2^37. Through f64 the final 1 would be
    // lost, leaving an exact tie that rounds to even, down to 2^60.
    case JsonContent::Kind::unsigned_integer: return static_cast<float>(value.unsigned_value);
    case JsonContent::Kind::signed_integer: return static_cast<float>(value.signed_value);
    case JsonContent::Kind::floating: return nearest_f32(value.float_value);
    default: return std::unexpected(JsonReadError(json::invalid_type_message(json::describe(value), "f32")));
  }
}

// Stops at the first element that is not a number. No length or range rule is applied here; that
// is left to VectorEmbedding::create.
Result<std::vector<float>, JsonReadError> read_embedding(const JsonContent& value) {
  if (value.kind != JsonContent::Kind::sequence)
    return std::unexpected(JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<float> values;
  values.reserve(value.items.size());
  for (const auto& item : value.items) {
    MORVEX_ASSIGN_OR_RETURN(float one, read_embedding_element(item));
    values.push_back(one);
  }
  return values;
}

Result<StoredVectorRecord, JsonReadError> read_stored_vector_record(std::string_view text) {
  // The position in this table is the field number the switch below receives, so a reordered or
  // inserted field needs its case changed too.
  static constexpr json::FieldSpec kVectorRecordFields[] = {
      {"collection"}, {"key"}, {"vector_revision"}, {"embedding"}, {"metadata", false}};
  MORVEX_ASSIGN_OR_RETURN(JsonContent content, json::parse_content(text));
  StoredVectorRecord record;
  MORVEX_TRY(json::read_record_fields(
      content, kVectorRecordFields, "StoredVectorRecord", json::ContentSource::buffered, json::RepeatedFields::refused,
      5, [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(record.collection, json::read_string(*value));
            break;
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(record.key, json::read_string(*value));
            break;
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(record.vector_revision, json::read_u64(*value));
            break;
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(record.embedding, read_embedding(*value));
            break;
          }
          default:
            // The one field declared with false, and the one whose pointer is tested; the cases
            // above dereference theirs directly.
            if (value) record.metadata = json::to_value_tree(*value);
            break;
        }
        return {};
      }));
  return record;
}

// The JSON text after the version byte, or the unknown-version refusal.
diagnostics::EngineResult<std::string_view> vector_record_text(std::span<const uint8_t> value) {
  // The emptiness test has to come first, as value[0] does not exist in an empty value.
  if (value.empty() || value[0] != kVectorRowFormatVersion)
    return std::unexpected(vector_record_loss("stored vector record has an unknown format version"));
  // A view into the row's bytes, not a copy, so the caller's value must outlive it. A value of
  // just the version byte gives empty text, which is left for the readers to judge.
  return std::string_view(reinterpret_cast<const char*>(value.data()) + 1, value.size() - 1);
}

// The canonical row read without the general parse, when it is one; the
// metadata member alone goes through the parser. Nullopt sends the row to
// the full reader.
std::optional<StoredVectorRecord> read_canonical_stored_record(std::string_view text,
                                                               const VectorCollectionName& collection,
                                                               const VectorKey& key) {
  // The names below are copied from the arguments, not from the text, so a row that names another
  // collection or key has to be turned away by this call; the later identity comparison cannot
  // notice it on this path.
  auto canonical = read_canonical_vector_row(text, collection.as_str(), key.as_str());
  if (!canonical) return std::nullopt;
  StoredVectorRecord record{.collection = collection.as_str(),
                            .key = key.as_str(),
                            .vector_revision = canonical->vector_revision,
                            .embedding = std::move(canonical->embedding),
                            .metadata = std::nullopt};
  if (canonical->metadata_text != "null") {
    auto content = json::parse_content(canonical->metadata_text);
    // Not reported here: the full reader goes over the same text again and supplies the error
    // message.
    if (!content) return std::nullopt;
    record.metadata = json::to_value_tree(*content);
  }
  return record;
}

// The quick path needs both names; with either one null, the general reader handles the row. A
// quick path that finds nothing is no error, so only the general reader's verdict can refuse the
// JSON.
diagnostics::EngineResult<StoredVectorRecord> read_vector_row(std::span<const uint8_t> value,
                                                              const VectorCollectionName* collection = nullptr,
                                                              const VectorKey* key = nullptr) {
  MORVEX_ASSIGN_OR_RETURN(std::string_view text, vector_record_text(value));
  if (collection && key) {
    if (auto canonical = read_canonical_stored_record(text, *collection, *key)) return std::move(*canonical);
  }
  auto stored = read_stored_vector_record(text);
  if (!stored) return std::unexpected(vector_record_loss("stored vector record cannot be decoded: " + stored.error().message()));
  return std::move(stored).value();
}

// Puts the byte that vector_record_text checks in front of the text; the extra one in the reserve
// is room for it.
std::vector<uint8_t> with_vector_row_version(const std::string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() + 1);
  out.push_back(kVectorRowFormatVersion);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace

// Writes the five members that read_stored_vector_record expects, under the same names. Renaming
// one here without changing the reader would leave new rows undecodable.
diagnostics::EngineResult<std::vector<uint8_t>> encode_vector_record(const VectorRecord& record) {
  // Our writer cannot fail, so "vector record cannot be encoded" never arises.
  std::string text;
  // Room for the members and a typical float each, so large batches do not regrow every row.
  text.reserve(96 + record.collection.as_str().size() + record.key.as_str().size() +
               16 * record.embedding.dimension());
  json::JsonWriter out(text);
  out.begin_object();
  out.key("collection");
  out.string(record.collection.as_str());
  out.key("key");
  out.string(record.key.as_str());
  out.key("vector_revision");
  out.unsigned_integer(record.vector_revision);
  out.key("embedding");
  out.floating32_array(record.embedding.values());
  out.key("metadata");
  if (record.metadata) {
    out.value_tree(record.metadata->value());
  } else {
    // Missing metadata is written as null, not left out, which is the text the canonical path
    // tests for.
    out.null();
  }
  out.end_object();
  return with_vector_row_version(text);
}

// The collection and key are the identity the caller expects of the row. Stored strings pass
// through the create functions first, so an invalid name is reported as invalid and not as a
// mismatch.
diagnostics::EngineResult<VectorRecord> decode_vector_record(const VectorCollectionName& collection,
                                                             const VectorKey& key, std::span<const uint8_t> value) {
  MORVEX_ASSIGN_OR_RETURN(StoredVectorRecord stored, read_vector_row(value, &collection, &key));
  auto stored_collection = VectorCollectionName::create(std::move(stored.collection));
  if (!stored_collection) return std::unexpected(vector_record_loss("stored vector record collection name is invalid"));
  auto stored_key = VectorKey::create(std::move(stored.key));
  if (!stored_key) return std::unexpected(vector_record_loss("stored vector record key is invalid"));
  // Keeps a value that sits under the wrong row key from being returned as this key's vector.
  if (*stored_collection != collection || *stored_key != key)
    return std::unexpected(vector_record_loss("stored vector record identity does not match its row key"));
  auto embedding = VectorEmbedding::create(std::move(stored.embedding));
  if (!embedding) return std::unexpected(vector_record_loss("stored vector embedding violates engine limits"));
  std::optional<VectorMetadata> metadata;
  // Absent metadata skips the check and stays absent in the result.
  if (stored.metadata) {
    auto checked = VectorMetadata::create(std::move(*stored.metadata));
    if (!checked) return std::unexpected(vector_record_loss("stored vector metadata violates engine limits"));
    metadata = std::move(checked).value();
  }
  return VectorRecord{.collection = std::move(stored_collection).value(),
                      .key = std::move(stored_key).value(),
                      .vector_revision = stored.vector_revision,
                      .embedding = std::move(embedding).value(),
                      .metadata = std::move(metadata)};
}

// Without an expected identity the row always takes the general reader. Names, embedding limits
// and metadata limits are not checked, so a row that decode_vector_record refuses on those grounds
// can still give a payload.
diagnostics::EngineResult<std::vector<uint8_t>> stored_record_payload(std::span<const uint8_t> value) {
  MORVEX_ASSIGN_OR_RETURN(StoredVectorRecord stored, read_vector_row(value));
  // Our writer cannot fail, so "payload cannot be re-encoded" never arises.
  std::string text;
  json::JsonWriter out(text);
  out.begin_object();
  out.key("embedding");
  out.begin_array();
  // Widening to double is exact, so the writer receives about 0.10000000149 for a stored 0.1f,
  // unlike the encoder, which hands over its values as f32.
  for (float one : stored.embedding) out.floating(static_cast<double>(one));
  out.end_array();
  out.key("metadata");
  if (stored.metadata) {
    out.value_tree(*stored.metadata);
  } else {
    out.null();
  }
  out.end_object();
  // Plain JSON bytes with no version byte in front, so the result cannot be passed back to
  // decode_vector_record as a row value.
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace morvex::engine::data::vector
