// The answer to an embeddings request: the model that produced the vectors,
// one item per input text (its position in the request's input, from 0, and
// its vector of 32-bit floats), the vectors' length and the token counts.
//   EmbeddingItem {index: u32, embedding: [f32]}
//   EmbeddingsResponse {model, data: [EmbeddingItem], dimension: usize, usage: Usage}
// Every field is required (empty lists accepted). Written as compact text
// (this member order; a float in its own width, NaN and infinities as null)
// or into a value tree (floats widened); read from buffered content or a
// value tree, as an object or an array of all the fields (see
// wire_record_reader.h). Any JSON number reads as the nearest 32-bit float.
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "inference/wire/usage.h"

namespace morvex::inference::wire {

struct EmbeddingItem {
  uint32_t index = 0;
  std::vector<float> embedding;

  void write_json(core::json::JsonWriter& writer) const;
  void write_json(core::json::JsonTreeWriter& writer) const;
  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }
  nlohmann::json to_value_tree() const;
  static Result<EmbeddingItem, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<EmbeddingItem, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const EmbeddingItem&, const EmbeddingItem&) = default;
};

struct EmbeddingsResponse {
  std::string model;
  std::vector<EmbeddingItem> data;
  uint64_t dimension = 0;
  Usage usage;

  void write_json(core::json::JsonWriter& writer) const;
  void write_json(core::json::JsonTreeWriter& writer) const;
  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }
  nlohmann::json to_value_tree() const;
  static Result<EmbeddingsResponse, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<EmbeddingsResponse, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const EmbeddingsResponse&, const EmbeddingsResponse&) = default;
};

}  // namespace morvex::inference::wire
