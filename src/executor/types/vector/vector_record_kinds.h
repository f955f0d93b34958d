// The field kinds the described vector records share, for their .cc files
// only (they bring in the frame's codecs): see vector_record_fields.h for the
// readings and writings they stand for.
//
// API:
//   F32Kind        a 32-bit float (a score)
//   EmbeddingKind  a list of 32-bit floats
//   MetadataKind   any JSON value, held in value-tree form
//   result_record(description)   the result records' reading rule (common::result_record)
//   kVectorOptional              an optional member: left out when none, free to end the array form
#pragma once

#include "executor/types/common/described_record_members.h"
#include "executor/types/vector/vector_record_fields.h"

namespace morvex::executor::types::vector {

using common::result_record;
inline constexpr auto kVectorOptional = core::json::left_out | core::json::may_end_array;

struct F32Kind {
  static Result<float, core::json::JsonReadError> read(const core::json::JsonContent& value, core::json::ContentSource) {
    return read_f32(value);
  }
  template <class W>
  static void write(W& writer, float value) { writer.floating32(value); }
  static nlohmann::json tree(float value) { return core::json::kind_tree<F32Kind>(value); }
  static bool absent(float) { return false; }
  static float sample(uint64_t seed) { return static_cast<float>(seed) + 0.25f; }
};

struct EmbeddingKind {
  static Result<std::vector<float>, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                    core::json::ContentSource) {
    return read_embedding(value);
  }
  template <class W>
  static void write(W& writer, const std::vector<float>& values) { write_embedding(writer, values); }
  static nlohmann::json tree(const std::vector<float>& values) { return core::json::kind_tree<EmbeddingKind>(values); }
  static bool absent(const std::vector<float>&) { return false; }
  static std::vector<float> sample(uint64_t seed) { return {F32Kind::sample(seed), -F32Kind::sample(seed + 1)}; }
};

struct MetadataKind : core::json::ContentKind {
  static Result<core::json::JsonContent, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                         core::json::ContentSource) {
    return as_metadata(value);
  }
  template <class W>
  static void write(W& writer, const core::json::JsonContent& value) { write_metadata(writer, value); }
};

}  // namespace morvex::executor::types::vector
