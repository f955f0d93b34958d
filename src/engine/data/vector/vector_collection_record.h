// The stored value of one vector collection row: its configuration.
//
//   value := 0x01 {"collection":str,"dimension":u64,
//                  "metric":"cosine"|"euclidean"|"dot_product",
//                  "embedding_model":str|null}
//
// Readers take the members in any order, skip unknown ones, refuse a repeated
// one, read a missing or null embedding_model as none, also take the values
// as an array (the last one may be left off), and allow only white space
// after the object. The name must equal the row key's; a damaged row is
// refused as `engine_codes::kDataLossVectorCollection`.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_names.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::vector {

diagnostics::EngineResult<std::vector<uint8_t>> encode_collection_config(const VectorCollectionName& collection,
                                                                         const VectorConfig& config);
// `collection` is the name decoded from the row key.
diagnostics::EngineResult<VectorConfig> decode_collection_config(const VectorCollectionName& collection,
                                                                 std::span<const uint8_t> value);

}  // namespace morvex::engine::data::vector
