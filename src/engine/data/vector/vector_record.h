// VectorRecord: the decoded value of one vector row, and its stored bytes.
//
//   value := 0x01 {"collection":str,"key":str,"vector_revision":u64,
//                  "embedding":[f32...],"metadata":{...}|null}
//
// Compact JSON, members in this order, floats in their shortest 32-bit
// round-trip form, metadata objects in byte order of member names. Readers
// take the members in any order, skip unknown ones, refuse a repeated one,
// read a missing or null metadata as none, also take the five values as an
// array, and allow only white space after the object. Every field is rebuilt
// through its constructor and the identity must equal the row key's, so a
// damaged row is refused as data loss (the validation error is dropped).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_metadata.h"
#include "engine/data/vector/vector_names.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

inline constexpr uint8_t kVectorRowFormatVersion = 0x01;

struct VectorRecord {
  VectorCollectionName collection;
  VectorKey key;
  uint64_t vector_revision = 0;
  VectorEmbedding embedding;
  std::optional<VectorMetadata> metadata;
  bool operator==(const VectorRecord&) const = default;
};

diagnostics::EngineResult<std::vector<uint8_t>> encode_vector_record(const VectorRecord& record);
// `collection` and `key` are the identity decoded from the row key.
diagnostics::EngineResult<VectorRecord> decode_vector_record(const VectorCollectionName& collection,
                                                             const VectorKey& key, std::span<const uint8_t> value);

// The authored part of a stored vector row, for branch compare and promote:
// {"embedding":[f64...],"metadata":{...}|null}, without the version byte,
// identity or revision, so two versions differing only in revision are equal.
// Each value is the stored f32 widened exactly (0.1 becomes
// 0.10000000149011612). Only the format and the JSON shape are checked.
diagnostics::EngineResult<std::vector<uint8_t>> stored_record_payload(std::span<const uint8_t> value);

}  // namespace morvex::engine::data::vector
