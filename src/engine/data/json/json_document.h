// Stored JSON documents and index definitions: their in-memory forms, the row
// values they are stored as, and the key bytes a document yields in one
// secondary index.
//
// Row value of a document:          0x01 {"id":s,"document_version":u64,"updated_at_micros":u64,"value":any}
// Row value of an index definition: 0x01 {"name":s,"space":s,"field_path":s,"index_type":s,
//                                         "created_version":u64,"created_timestamp":u64}
// Both JSON texts are compact (no white space, members in the order shown,
// the value's own members in key-byte order). Readers require every member,
// refuse a repeated one, skip unknown ones, also take the members as an array
// in the order shown, and report any broken rule as data loss, never repair.
//
// Index key bytes (extract_index_value):
//   numeric  the number as a 64-bit float, sign bit flipped (all bits when
//            negative), big-endian: byte order equals numeric order
//   tag      the string in lowercase
//   text     the lowercase string cut to at most 128 bytes on a character boundary
// A missing value or one of another kind yields no entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/data/json/json_document_id.h"
#include "engine/data/json/json_index_name.h"
#include "engine/data/json/json_index_type.h"
#include "engine/data/json/json_path.h"
#include "engine/data/json/json_value.h"
#include "engine/data/kv/product_space.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::json {

using StoredBytes = std::vector<uint8_t>;

inline constexpr uint8_t kStoredJsonFormatVersion = 0x01;
inline constexpr size_t kMaxTextIndexKeyBytes = 128;

// Microseconds since the Unix epoch by the wall clock; 0 before the epoch.
uint64_t wall_clock_micros();

struct JsonDocument {
  JsonDocumentId id;
  JsonValue value;
  uint64_t document_version = 1;
  uint64_t updated_at_micros = 0;

  static JsonDocument create(JsonDocumentId id, JsonValue value);
  // One change: the version grows by one (saturating) and the time is now.
  void touch();
};

struct JsonIndexDefinition {
  JsonIndexName name;
  kv::ProductSpace space;
  JsonPath field_path;
  uint64_t created_version = 0;
  uint64_t created_timestamp = 0;
  JsonIndexType index_type = JsonIndexType::numeric;
};

diagnostics::EngineResult<StoredBytes> encode_stored_document(const JsonDocument& document);
// `expected_id` is the id decoded from the row key.
diagnostics::EngineResult<JsonDocument> decode_stored_document(const JsonDocumentId& expected_id,
                                                               std::span<const uint8_t> bytes);
// The part of a stored document's value at `path` (none when the path finds
// nothing) with the document's version: the same answer and the same refusals
// as decoding the document whole and walking the path on its value, without
// building the whole value tree where its limits are sure to hold.
struct StoredDocumentPart {
  std::optional<JsonValue> value;
  uint64_t document_version = 1;
};
diagnostics::EngineResult<StoredDocumentPart> decode_stored_document_part(const JsonDocumentId& expected_id,
                                                                          std::span<const uint8_t> bytes,
                                                                          const JsonPath& path);
// The compact text of the stored `value` member alone; no id or limit checks.
diagnostics::EngineResult<std::string> stored_document_value(std::span<const uint8_t> bytes);

diagnostics::EngineResult<StoredBytes> encode_index_definition(const JsonIndexDefinition& definition);
diagnostics::EngineResult<JsonIndexDefinition> decode_index_definition(std::span<const uint8_t> bytes);

std::optional<StoredBytes> extract_index_value(const nlohmann::json& value, const JsonIndexDefinition& definition);

}  // namespace morvex::engine::data::json
